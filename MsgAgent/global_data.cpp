#include "global_data.h"

#include "agent_text.h"
#include "method_trace.h"
#include "win/com.h"

namespace msgagent {
namespace {

enum class Kind { Figure, YesNo };

struct GlobalColumn {
    GlobalProperty property;
    const char* name;
    Kind kind;
};

// Column c of the group is kColumns[c - 1]; note that PortsActive comes third.
constexpr GlobalColumn kColumns[kGlobalColumns] = {
    {GlobalProperty::ServerState, "ServerState", Kind::Figure},
    {GlobalProperty::Ports, "Ports", Kind::Figure},
    {GlobalProperty::PortsActive, "PortsActive", Kind::Figure},
    {GlobalProperty::PortsInbound, "PortsInbound", Kind::Figure},
    {GlobalProperty::PortsInboundActive, "PortsInboundActive", Kind::Figure},
    {GlobalProperty::PortsOutbound, "PortsOutbound", Kind::Figure},
    {GlobalProperty::PortsOutboundActive, "PortsOutboundActive", Kind::Figure},
    {GlobalProperty::LicLanguagesMax, "LicLanguagesMax", Kind::Figure},
    {GlobalProperty::LicTTSSessionsMax, "LicTTSSessionsMax", Kind::Figure},
    {GlobalProperty::LicSubscribersMax, "LicSubscribersMax", Kind::Figure},
    {GlobalProperty::LicUMSubscribersMax, "LicUMSubscribersMax", Kind::Figure},
    {GlobalProperty::LicVMISubscribersMax, "LicVMISubscribersMax", Kind::Figure},
    {GlobalProperty::LicVoicePortsMax, "LicVoicePortsMax", Kind::Figure},
    {GlobalProperty::LicBridgeSessionsMax, "LicBridgeSessionsMax", Kind::Figure},
    {GlobalProperty::LicAMISIsLicensed, "LicAMISIsLicensed", Kind::YesNo},
    {GlobalProperty::LicMaxMsgRecLenIsLicensed, "LicMaxMsgRecLenIsLicensed", Kind::YesNo},
    {GlobalProperty::LicPoolingIsEnabled, "LicPoolingIsEnabled", Kind::YesNo},
    {GlobalProperty::LicVPIMIsLicensed, "LicVPIMIsLicensed", Kind::YesNo},
    {GlobalProperty::LicPrimaryServerIsLicensed, "LicPrimaryServerIsLicensed", Kind::YesNo},
    {GlobalProperty::LicSecondaryServerIsLicensed, "LicSecondaryServerIsLicensed", Kind::YesNo},
    {GlobalProperty::KdLicUtilizationSecondaryServer, "KdLicUtilizationSecondaryServer", Kind::Figure},
    {GlobalProperty::KdLicUtilizationSubscribers, "KdLicUtilizationSubscribers", Kind::Figure},
    {GlobalProperty::KdLicUtilizationVMISubscribers, "KdLicUtilizationVMISubscribers", Kind::Figure},
};

constexpr int32_t kNoValue = -1;

}  // namespace

QuentaGlobalData::QuentaGlobalData(GlobalDataSource& source, const RequestCounter& requests)
    : snmpfw::CMMDataElement("quentaGlobalInfo"), source_(source), requests_(requests),
      logger_(log4cxx::Logger::getLogger("QuentaGlobalData")) {}

void QuentaGlobalData::Init() {
    MethodTrace trace(logger_, "QuentaGlobalData::Init");
    source_.Recreate();
    for (int column = 1; column <= kGlobalColumns; ++column)
        if (column != 3) ReadColumn(column);
}

// A missing or failing object (DataSvc restarted, the port count grew) is created again and read once more
// within the same request; only a second failure leaves the column without a value.
int32_t QuentaGlobalData::ReadColumn(int column) {
    if (column < 1 || column > kGlobalColumns) return kNoValue;
    const GlobalColumn& entry = kColumns[column - 1];
    const std::string getter = std::string("Failed call to spGlobalData->get_") + entry.name;
    LONG value = column <= 7 ? 0 : kNoValue;
    HRESULT hr = source_.Held() ? source_.Read(entry.property, &value) : CO_E_OBJNOTCONNECTED;
    if (FAILED(hr)) {
        LOG4CXX_DEBUG(logger_, WithHr(getter + "; creating the object again", hr));
        source_.Recreate();
        if (!source_.Held()) return kNoValue;  // no call through a missing object
        value = column <= 7 ? 0 : kNoValue;
        hr = source_.Read(entry.property, &value);
        if (FAILED(hr)) {
            LOG4CXX_ERROR(logger_, WithHr(getter, hr));
            return kNoValue;
        }
    }
    if (hr == S_FALSE) return kNoValue;
    if (entry.kind == Kind::YesNo) return value == 1 ? 1 : 2;
    return static_cast<int32_t>(value);
}

// A figure without value (the server stopped) is not asked again within the request either: a GETNEXT of many
// varbinds passes over it once. The next request reads every figure again.
int32_t QuentaGlobalData::FigureOfRequest(int column) {
    if (column < 1 || column > kGlobalColumns) return kNoValue;
    if (figuresRequest_ != requests_.Current()) {
        figuresRequest_ = requests_.Current();
        figures_.fill(std::nullopt);
    }
    std::optional<int32_t>& figure = figures_[static_cast<size_t>(column - 1)];
    if (!figure) figure = ReadColumn(column);
    return *figure;
}

int QuentaGlobalData::GetValue(int nIndex, void* out) {
    LOG4CXX_DEBUG(logger_, "QuentaGlobalData::GetValue nIndex = " << nIndex);
    int32_t value = FigureOfRequest(nIndex);
    *static_cast<int32_t*>(out) = value;
    return value == kNoValue ? 0 : 1;
}

CMMQuentaGlobalData::CMMQuentaGlobalData(GlobalDataSource& source, const RequestCounter& requests)
    : snmpfw::CMMData(std::u16string_view(u"quentaGlobalInfo")), source_(source), requests_(requests),
      logger_(log4cxx::Logger::getLogger("CMMQuentaGlobalData")) {}

int CMMQuentaGlobalData::Initialize() {
    MethodTrace trace(logger_, "CMMQuentaGlobalData::Initialize");
    auto row = std::make_unique<QuentaGlobalData>(source_, requests_);
    row->Init();
    if (!row_) row_ = std::move(row);
    return 1;
}

int CMMQuentaGlobalData::GetValue(int nIndex, const std::string&, void* out) {
    LOG4CXX_DEBUG(logger_, "CMMQuentaGlobalData::GetValue nIndex = " << nIndex);
    return row_ ? row_->GetValue(nIndex, out) : 0;
}

int CMMQuentaGlobalData::GetAllInstances(snmpfw::MibInstanceList&) { return 1; }

}  // namespace msgagent
