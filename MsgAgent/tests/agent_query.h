// Queries the server MIB on an agent object over fake DataSvc objects.
#pragma once

#include <gtest/gtest.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_datasvc.h"
#include "server_mib.h"
#include "snmpfw/oid_text.h"
#include "snmpfw/agent_variant.h"

namespace msgagent::testing {

struct Answer {
    AsnInteger32 status = 0;
    std::vector<UINT> name;
    BYTE type = 0;
    int32_t number = 0;
    std::string text;
};

inline std::vector<UINT> Oid(const std::string& dotted) { return *snmpfw::ParseDottedText(dotted); }

// Every logger at debug level into a file of its own, "LEVEL message" per line, for the life of the object.
class DebugLog {
public:
    DebugLog() : file_(std::filesystem::temp_directory_path() / ("msgagent_debug_" + std::to_string(getpid()) + ".log")) {
        std::filesystem::path configuration = file_.string() + ".cfg";
        std::ofstream(configuration) << "log4j.rootCategory=DEBUG, file\n"
                                     << "log4j.logger.SnmpTrace=DEBUG\n"
                                     << "log4j.appender.file=org.apache.log4j.FileAppender\n"
                                     << "log4j.appender.file.File=" << file_.string() << "\n"
                                     << "log4j.appender.file.Append=false\n"
                                     << "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                                     << "log4j.appender.file.layout.ConversionPattern=%p %m%n\n";
        log4cxx::PropertyConfigurator::configure(configuration.string());
        std::filesystem::remove(configuration);
    }
    ~DebugLog() {
        log4cxx::LogManager::resetConfiguration();
        std::filesystem::remove(file_);
    }
    std::string Text() const {
        std::stringstream text;
        text << std::ifstream(file_).rdbuf();
        return text.str();
    }

private:
    std::filesystem::path file_;
};

// The server MIB on fake tables and globals, with a clock the test moves.
class ServerMibAgent {
public:
    FakeTables tables;
    FakeGlobals globals;
    time_t now = 1000;

    ServerMibAgent() : impl_(snmpfw::kMsgAgentVariant, gServerMibView) {
        InitSnmpImpl(&impl_, {tables, globals, [this] { return now; }, requests_});
    }
    void Initialize() { impl_.ClientData().Initialize(); }

    // One request naming every name in turn; the answers in order.
    std::vector<Answer> AskMany(BYTE code, const std::vector<std::string>& names) {
        requests_.Next();
        SnmpVarBindList list{};
        list.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(names.size() * sizeof(SnmpVarBind))));
        list.len = static_cast<UINT>(names.size());
        for (size_t i = 0; i < names.size(); ++i) list.list[i].name = snmpfw::ToOid(Oid(names[i]));
        AsnInteger32 status = 0, index = 0;
        impl_.Query(code, &list, &status, &index);
        std::vector<Answer> answers;
        for (size_t i = 0; i < names.size(); ++i) {
            Answer answer;
            answer.status = status != SNMP_ERRORSTATUS_NOERROR && static_cast<size_t>(index) == i + 1 ? status : 0;
            answer.name = snmpfw::ToIds(list.list[i].name);
            const AsnAny& value = list.list[i].value;
            answer.type = value.asnType;
            if (value.asnType == ASN_OCTETSTRING)
                answer.text.assign(reinterpret_cast<const char*>(value.asnValue.string.stream), value.asnValue.string.length);
            else
                answer.number = value.asnValue.number;
            answers.push_back(answer);
        }
        SnmpUtilVarBindListFree(&list);
        return answers;
    }
    Answer Ask(BYTE code, const std::string& dotted) { return AskMany(code, {dotted}).front(); }
    Answer Get(const std::string& dotted) { return Ask(SNMP_PDU_GET, dotted); }
    Answer GetNext(const std::string& dotted) { return Ask(SNMP_PDU_GETNEXT, dotted); }

    // The names a GETNEXT walk from the view visits until it leaves the view or fails.
    std::vector<std::string> Walk() {
        std::vector<std::string> names;
        std::string at = "1.3.6.1.4.1.9.9.385.1";
        for (int step = 0; step < 1000; ++step) {
            Answer answer = GetNext(at);
            if (answer.status != SNMP_ERRORSTATUS_NOERROR) {
                names.push_back("error " + std::to_string(answer.status));
                break;
            }
            at = snmpfw::OidToDottedString(answer.name);
            names.push_back(at);
            if (at.rfind("1.3.6.1.4.1.9.9.385.1.", 0) != 0) break;
        }
        return names;
    }

private:
    RequestCounter requests_;
    snmpfw::CSnmpImpl impl_;
};

inline PortEntry Port(LONG number, LONG flag = 1) {
    PortEntry port;
    port.number = number;
    port.integration = u"integration " + std::u16string(1, static_cast<char16_t>(u'0' + number % 10));
    port.extension = u"2" + std::u16string(1, static_cast<char16_t>(u'0' + number % 10));
    port.state = u"Idle";
    port.enabled = port.answerCalls = port.messageNotification = flag;
    port.dialoutMwi = port.amisDelivery = port.trapConnection = flag;
    return port;
}

}  // namespace msgagent::testing
