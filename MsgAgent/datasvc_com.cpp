#include "datasvc_com.h"

namespace msgagent {
namespace {

// A property of an entry; a failed read gives the empty text or 0 (a flag then reads false).
template <class I>
std::u16string ReadText(I* item, HRESULT (I::*getter)(BSTR*)) {
    Bstr text;
    (item->*getter)(text.Put());
    return text.Text();
}

template <class I>
LONG ReadNumber(I* item, HRESULT (I::*getter)(LONG*)) {
    LONG value = 0;
    (item->*getter)(&value);
    return value;
}

// Reads a table holder's enumeration: the holder, its enumerator, then every entry through `read`.
template <class Entry, class Holder, class Enumerator, class Item, class ReadItem>
ListRead<Entry> ReadTable(REFCLSID clsid, HRESULT (Holder::*getEnumerator)(Enumerator**), ReadItem read) {
    ListRead<Entry> list;
    ComRef<Holder> holder;
    HRESULT hr = CreateDataSvcObject(clsid, holder);
    if (FAILED(hr)) return {ListOutcome::HolderNotCreated, hr, {}};
    ComRef<Enumerator> enumerator;
    hr = (holder.Get()->*getEnumerator)(enumerator.Put());
    if (FAILED(hr)) return {ListOutcome::EnumeratorFailed, hr, {}};
    if (!enumerator) return {ListOutcome::NoEnumerator, hr, {}};
    hr = enumerator->Reset();
    if (FAILED(hr)) return {ListOutcome::EnumeratorFailed, hr, {}};
    for (;;) {
        ComRef<Item> item;
        ULONG fetched = 0;
        hr = enumerator->Next(1, item.Put(), &fetched);
        if (FAILED(hr)) {
            list.outcome = ListOutcome::NextFailed;
            list.hr = hr;
            return list;
        }
        if (hr != S_OK || fetched == 0 || !item) return list;
        list.entries.push_back(read(item.Get()));
    }
}

}  // namespace

ListRead<ServerEntry> ComTableSource::ReadServers() {
    return ReadTable<ServerEntry, IQuentaTableHolder, IEnumQuentaTableEntry, IQuentaTableEntry>(
        CLSID_QuentaTableHolder, &IQuentaTableHolder::GetQuentaTableEnum, [](IQuentaTableEntry* entry) {
            return ServerEntry{ReadText(entry, &IQuentaTableEntry::get_Name),
                               ReadText(entry, &IQuentaTableEntry::get_Version)};
        });
}

ListRead<PortEntry> ComTableSource::ReadPorts() {
    return ReadTable<PortEntry, IPortTableHolder, IEnumPortTableEntry, IPortTableEntry>(
        CLSID_PortTableHolder, &IPortTableHolder::GetPortTableEnum, [](IPortTableEntry* entry) {
            PortEntry port;
            port.number = ReadNumber(entry, &IPortTableEntry::get_Number);
            port.integration = ReadText(entry, &IPortTableEntry::get_Integration);
            port.extension = ReadText(entry, &IPortTableEntry::get_Extension);
            port.state = ReadText(entry, &IPortTableEntry::get_State);
            port.objectId = ReadText(entry, &IPortTableEntry::get_ObjectId);
            port.enabled = ReadNumber(entry, &IPortTableEntry::get_Enabled);
            port.answerCalls = ReadNumber(entry, &IPortTableEntry::get_AnswerCalls);
            port.messageNotification = ReadNumber(entry, &IPortTableEntry::get_MessageNotification);
            port.dialoutMwi = ReadNumber(entry, &IPortTableEntry::get_DialoutMWI);
            port.amisDelivery = ReadNumber(entry, &IPortTableEntry::get_AMISDelivery);
            port.trapConnection = ReadNumber(entry, &IPortTableEntry::get_TRAPConnection);
            return port;
        });
}

void ComGlobalData::Recreate() {
    object_.Reset();
    CreateDataSvcObject(CLSID_GlobalData, object_);
}

HRESULT ComGlobalData::Read(GlobalProperty property, LONG* value) {
    IGlobalData* data = object_.Get();
    // The count is read after the call has filled it (never as a second argument of the same call,
    // whose evaluation order is unspecified).
    ULONG number = 0;
    auto count = [value, &number](HRESULT hr) {
        if (hr == S_OK) *value = static_cast<LONG>(number);
        return hr;
    };
    switch (property) {
    case GlobalProperty::ServerState: return data->get_ServerState(value);
    case GlobalProperty::Ports: return count(data->get_Ports(&number));
    case GlobalProperty::PortsActive: return count(data->get_PortsActive(&number));
    case GlobalProperty::PortsInbound: return count(data->get_PortsInbound(&number));
    case GlobalProperty::PortsInboundActive: return count(data->get_PortsInboundActive(&number));
    case GlobalProperty::PortsOutbound: return count(data->get_PortsOutbound(&number));
    case GlobalProperty::PortsOutboundActive: return count(data->get_PortsOutboundActive(&number));
    case GlobalProperty::LicLanguagesMax: return data->get_LicLanguagesMax(value);
    case GlobalProperty::LicTTSSessionsMax: return data->get_LicTTSSessionsMax(value);
    case GlobalProperty::LicSubscribersMax: return data->get_LicSubscribersMax(value);
    case GlobalProperty::LicUMSubscribersMax: return data->get_LicUMSubscribersMax(value);
    case GlobalProperty::LicVMISubscribersMax: return data->get_LicVMISubscribersMax(value);
    case GlobalProperty::LicVoicePortsMax: return data->get_LicVoicePortsMax(value);
    case GlobalProperty::LicBridgeSessionsMax: return data->get_LicBridgeSessionsMax(value);
    case GlobalProperty::LicAMISIsLicensed: return data->get_LicAMISIsLicensed(value);
    case GlobalProperty::LicMaxMsgRecLenIsLicensed: return data->get_LicMaxMsgRecLenIsLicensed(value);
    case GlobalProperty::LicPoolingIsEnabled: return data->get_LicPoolingIsEnabled(value);
    case GlobalProperty::LicVPIMIsLicensed: return data->get_LicVPIMIsLicensed(value);
    case GlobalProperty::LicPrimaryServerIsLicensed: return data->get_LicPrimaryServerIsLicensed(value);
    case GlobalProperty::LicSecondaryServerIsLicensed: return data->get_LicSecondaryServerIsLicensed(value);
    case GlobalProperty::KdLicUtilizationSecondaryServer: return data->get_KdLicUtilizationSecondaryServer(value);
    case GlobalProperty::KdLicUtilizationSubscribers: return data->get_KdLicUtilizationSubscribers(value);
    case GlobalProperty::KdLicUtilizationVMISubscribers: return data->get_KdLicUtilizationVMISubscribers(value);
    }
    return E_INVALIDARG;
}

HRESULT ComTrapQueue::Reconnect() { return CreateDataSvcObject(CLSID_SnmpTrap, object_); }

HRESULT ComTrapQueue::GetTrap(BSTR* fileName) {
    if (!object_) return CO_E_OBJNOTCONNECTED;
    return object_->GetTrap(fileName);
}

HRESULT ComTrapQueue::DeleteTrapFile(BSTR fileName) {
    if (!object_) return CO_E_OBJNOTCONNECTED;
    return object_->DeleteTrapFile(fileName);
}

}  // namespace msgagent
