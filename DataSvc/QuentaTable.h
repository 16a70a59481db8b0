// The server table: the Quenta servers that hold subscribers, read from the server's database for each
// enumeration; the local server's entry carries its version.
#pragma once

#include <log4cxx/logger.h>

#include <functional>
#include <string>

#include "DataSvcInterfaces.h"
#include "win/comobj.h"

class CQuentaTableEntry : public win::com::ObjectRoot,
                          public win::com::DispatchImpl<IQuentaTableEntry>,
                          public win::com::SupportErrorInfoImpl<IQuentaTableEntry> {
public:
    using Interfaces = win::com::InterfaceList<IQuentaTableEntry, ISupportErrorInfo>;

    CQuentaTableEntry();
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;  // a null name is the empty name
    HRESULT get_Version(BSTR* pVal) override;

    // The version text of a server: "%u.%u(%u.%u)" from HKLM\Software\Keldrin for the local server (a name
    // that begins with this computer's name, in the same case), empty for any other or when unreadable.
    static std::u16string determineVersion(std::u16string_view name);

private:
    log4cxx::LoggerPtr m_logger;
    std::u16string m_version;
    std::u16string m_name;
};

class CQuentaTableHolder : public win::com::ObjectRoot,
                           public win::com::DispatchImpl<IQuentaTableHolder>,
                           public win::com::SupportErrorInfoImpl<IQuentaTableHolder> {
public:
    using Interfaces = win::com::InterfaceList<IQuentaTableHolder, ISupportErrorInfo>;

    static constexpr const char16_t* connectionString =
        u"Provider=SQLOLEDb.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=QuentaDb;"
        u"Data Source=";
    static constexpr const char16_t* serverQuery =
        u"SELECT DISTINCT(vw_GlobalLocation.LocationObjectId), vw_GlobalLocation.HomeServer FROM vw_GlobalLocation "
        u"JOIN vw_GlobalSubscriber ON (vw_GlobalSubscriber.LocationObjectId = vw_GlobalLocation.LocationObjectId) "
        u"WHERE vw_GlobalLocation.Alias = 'default'";

    CQuentaTableHolder();
    HRESULT FinalConstruct();
    void FinalRelease();
    HRESULT GetQuentaTableEnum(IEnumQuentaTableEntry** ppEnumQuentaTableEntry) override;

private:
    log4cxx::LoggerPtr m_logger;
};
