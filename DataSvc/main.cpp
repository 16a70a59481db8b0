// DataSvc.exe: the data collection service and local COM server.
#include "DataSvcModule.h"

int main() { return _Module.WinMain(); }
