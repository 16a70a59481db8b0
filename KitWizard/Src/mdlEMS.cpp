#include "mdlEMS.h"

#include "ServiceRegistration.h"

namespace mdlEMS {

bool detectEMS() { return serviceRegistered("FlEmsSvc"); }

}  // namespace mdlEMS
