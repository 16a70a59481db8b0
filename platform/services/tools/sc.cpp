// sc: creates, deletes, starts, stops and queries services, printing what the Windows tool prints and
// exiting with the Win32 error of the call that failed (0 on success).
//   sc [\\server] create NAME binPath= PATH [type= own|share|kernel|filesys] [start= boot|system|auto|demand|disabled]
//                     [error= normal|severe|critical|ignore] [group= GROUP] [DisplayName= TEXT] [depend= A/+G]
//                     [obj= ACCOUNT]   (a dependency on a load order group is written with '+' before it)
//   sc [\\server] config NAME with one or more of the options of create
//   sc [\\server] delete|start|stop|query|queryex|qc NAME [arguments for start]
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win/resources.h"
#include "win/services.h"
#include "win/text.h"

namespace {

// The exit code for bad usage, returned by usage() rather than taken from a system call.
constexpr DWORD ERROR_INVALID_COMMAND_LINE = 1639;

// Reads the last error, so it must run directly after the call named by call. The error becomes
// the exit code, so the tool exits with the Win32 error of the call that failed.
int failed(const char* call) {
    DWORD error = GetLastError();
    std::printf("[SC] %s FAILED %u:\n\n%s\n\n", call, error, win::systemMessageText(error).c_str());
    return static_cast<int>(error);
}

int usage() {
    std::printf(
        "DESCRIPTION:\n"
        "        SC is a command line program used for communicating with the\n"
        "        Service Control Manager and services.\n"
        "USAGE:\n"
        "        sc <server> [command] [service name] <option1> <option2>...\n\n"
        "        Commands: create, config, delete, start, stop, query, queryex, qc.\n"
        "        create and config options: binPath= <path> type= <own|share|kernel|filesys>\n"
        "                        start= <boot|system|auto|demand|disabled> error= <normal|severe|critical|ignore>\n"
        "                        group= <load order group> DisplayName= <name>\n"
        "                        depend= <dependencies separated by / (forward slash), a group after +>\n"
        "                        obj= <account name>\n");
    return static_cast<int>(ERROR_INVALID_COMMAND_LINE);
}

const char* typeName(DWORD type) {
    // The interactive flag is masked off before matching and shown separately by printType. Any
    // other combination of type bits shows as WIN32.
    switch (type & ~SERVICE_INTERACTIVE_PROCESS) {
        case SERVICE_KERNEL_DRIVER: return "KERNEL_DRIVER";
        case SERVICE_FILE_SYSTEM_DRIVER: return "FILE_SYSTEM_DRIVER";
        case SERVICE_WIN32_OWN_PROCESS: return "WIN32_OWN_PROCESS";
        case SERVICE_WIN32_SHARE_PROCESS: return "WIN32_SHARE_PROCESS";
        default: return "WIN32";
    }
}

const char* stateName(DWORD state) {
    // Indexed by state value: SERVICE_STOPPED is 1 and SERVICE_PAUSED is 7, so slot 0 is an empty
    // string. Values above 7 also give an empty string.
    static const char* const names[] = {"",        "STOPPED",          "START_PENDING", "STOP_PENDING",
                                        "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    return state <= SERVICE_PAUSED ? names[state] : "";
}

const char* startTypeName(DWORD startType) {
    // Start types 0 through 4 map in order, from BOOT_START to DISABLED. Larger values give an
    // empty string.
    static const char* const names[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
    return startType <= SERVICE_DISABLED ? names[startType] : "";
}

const char* errorControlName(DWORD errorControl) {
    // Error control values 0 through 3 map in order, from IGNORE to CRITICAL. Larger values give
    // an empty string.
    static const char* const names[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
    return errorControl <= SERVICE_ERROR_CRITICAL ? names[errorControl] : "";
}

void printType(DWORD type) {
    // Prints the raw type in hex and then its name. For example, 0x110 prints "110
    // WIN32_OWN_PROCESS (interactive)", because 0x10 is the own-process bit and 0x100 is the
    // interactive flag.
    std::printf("        TYPE               : %x  %s%s\n", type, typeName(type),
                (type & SERVICE_INTERACTIVE_PROCESS) ? " (interactive)" : "");
}

// A non-null process pointer adds the PID and FLAGS lines, with FLAGS printed empty. The start and
// queryex commands pass it.
void printStatus(const std::string& name, const SERVICE_STATUS& status, const SERVICE_STATUS_PROCESS* process) {
    std::printf("\nSERVICE_NAME: %s\n", name.c_str());
    printType(status.dwServiceType);
    std::printf("        STATE              : %u  %s\n", status.dwCurrentState, stateName(status.dwCurrentState));
    std::printf("                                (%s, %s, %s)\n",
                status.dwControlsAccepted & SERVICE_ACCEPT_STOP ? "STOPPABLE" : "NOT_STOPPABLE",
                status.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE ? "PAUSABLE" : "NOT_PAUSABLE",
                status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
    std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", status.dwWin32ExitCode, status.dwWin32ExitCode);
    std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", status.dwServiceSpecificExitCode,
                status.dwServiceSpecificExitCode);
    std::printf("        CHECKPOINT         : 0x%x\n", status.dwCheckPoint);
    std::printf("        WAIT_HINT          : 0x%x\n", status.dwWaitHint);
    if (process) {
        std::printf("        PID                : %u\n", process->dwProcessId);
        std::printf("        FLAGS              : \n");
    }
}

// Copies the first seven fields of SERVICE_STATUS_PROCESS, which are the same fields in the same
// order as SERVICE_STATUS. This lets printStatus serve both kinds of query.
SERVICE_STATUS plain(const SERVICE_STATUS_PROCESS& process) {
    return {process.dwServiceType,   process.dwCurrentState,  process.dwControlsAccepted,
            process.dwWin32ExitCode, process.dwServiceSpecificExitCode, process.dwCheckPoint,
            process.dwWaitHint};
}

bool lookup(const std::map<std::string, DWORD>& table, const std::string& word, DWORD& value) {
    // The word is lowered before the lookup, so the tables must hold lowercase keys. On a miss,
    // value is left untouched.
    auto it = table.find(win::toUtf8(win::toLower(win::toUtf16(word))));
    if (it == table.end()) return false;
    value = it->second;
    return true;
}

// "name= value" pairs (the option word carries its '=').
std::optional<std::map<std::string, std::string>> optionPairs(char** words, int count) {
    std::map<std::string, std::string> options;
    // Words are taken two at a time, an option and then its value. Parsing fails if an option does
    // not end in '=' or has no value after it: "binPath=PATH" as one word fails, and so does a
    // trailing "binPath=". Keys are lowered with the '=' removed, so "DisplayName=" becomes
    // "displayname". If an option is repeated, the later value wins.
    for (int i = 0; i < count; i += 2) {
        std::string option = win::toUtf8(win::toLower(win::toUtf16(words[i])));
        if (option.empty() || option.back() != '=' || i + 1 >= count) return std::nullopt;
        options[option.substr(0, option.size() - 1)] = words[i + 1];
    }
    return options;
}

// The options of create and config, each as given or missing.
struct ServiceOptions {
    // Each field is empty when its option was not given, so create can apply defaults and config
    // can leave the setting as it is.
    std::optional<DWORD> type, startType, errorControl;
    std::optional<std::u16string> binaryPath, group, displayName, dependencies, account;
};

std::optional<ServiceOptions> serviceOptions(char** words, int count) {
    auto pairs = optionPairs(words, count);
    if (!pairs) return std::nullopt;
    static const std::map<std::string, DWORD> types{{"own", SERVICE_WIN32_OWN_PROCESS},
                                                    {"share", SERVICE_WIN32_SHARE_PROCESS},
                                                    {"kernel", SERVICE_KERNEL_DRIVER},
                                                    {"filesys", SERVICE_FILE_SYSTEM_DRIVER}};
    static const std::map<std::string, DWORD> startTypes{{"boot", SERVICE_BOOT_START},
                                                         {"system", SERVICE_SYSTEM_START},
                                                         {"auto", SERVICE_AUTO_START},
                                                         {"demand", SERVICE_DEMAND_START},
                                                         {"disabled", SERVICE_DISABLED}};
    static const std::map<std::string, DWORD> errorControls{{"normal", SERVICE_ERROR_NORMAL},
                                                            {"severe", SERVICE_ERROR_SEVERE},
                                                            {"critical", SERVICE_ERROR_CRITICAL},
                                                            {"ignore", SERVICE_ERROR_IGNORE}};
    ServiceOptions options;
    // Options are visited in the map's alphabetical order. Any unknown option, or an unrecognised
    // value for type, start or error, makes the whole parse fail.
    for (const auto& [option, value] : *pairs) {
        DWORD number = 0;
        if (option == "binpath") {
            options.binaryPath = win::toUtf16(value);
        } else if (option == "group") {
            options.group = win::toUtf16(value);
        } else if (option == "displayname") {
            options.displayName = win::toUtf16(value);
        } else if (option == "obj") {
            options.account = win::toUtf16(value);
        } else if (option == "depend") {
            // A double-terminated list of the names between the slashes.
            std::u16string list;
            // For example, "A/+G" becomes A\0+G, then A\0+G\0, then A\0+G\0\0. An empty value
            // gives a single \0, which is an empty list.
            for (char16_t c : win::toUtf16(value)) list.push_back(c == u'/' ? u'\0' : c);
            if (!list.empty()) list.push_back(u'\0');
            list.push_back(u'\0');
            options.dependencies = list;
        } else if (option == "type" && lookup(types, value, number)) {
            options.type = number;
        } else if (option == "start" && lookup(startTypes, value, number)) {
            options.startType = number;
        } else if (option == "error" && lookup(errorControls, value, number)) {
            options.errorControl = number;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// A missing option becomes a null pointer.
LPCWSTR textOrNull(const std::optional<std::u16string>& text) { return text ? text->c_str() : nullptr; }

int create(SC_HANDLE manager, const std::string& name, char** words, int count) {
    auto options = serviceOptions(words, count);
    // create requires binPath=; without it, or on any parse failure, usage is printed.
    if (!options || !options->binaryPath) return usage();
    const std::u16string serviceName = win::toUtf16(name);
    // Defaults when an option is missing: the display name is the service name, dependencies are
    // an empty list, the type is own process, start is demand and error control is normal.
    const std::u16string displayName = options->displayName.value_or(serviceName);
    const std::u16string dependencies = options->dependencies.value_or(std::u16string(1, u'\0'));
    // An empty obj= is treated as not given, so a null account name is passed.
    SC_HANDLE service = CreateServiceW(manager, serviceName.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
                                       options->type.value_or(SERVICE_WIN32_OWN_PROCESS),
                                       options->startType.value_or(SERVICE_DEMAND_START),
                                       options->errorControl.value_or(SERVICE_ERROR_NORMAL), options->binaryPath->c_str(),
                                       textOrNull(options->group), nullptr, dependencies.c_str(),
                                       options->account && !options->account->empty() ? options->account->c_str() : nullptr,
                                       nullptr);
    if (!service) return failed("CreateService");
    // The new handle is only needed to confirm that creation worked, so it is closed at once.
    CloseServiceHandle(service);
    std::printf("[SC] CreateService SUCCESS\n");
    return 0;
}

int changeConfig(SC_HANDLE service, char** words, int count) {
    auto options = serviceOptions(words, count);
    // config with no options is a usage error, even though parsing zero words succeeds.
    if (!options || count == 0) return usage();
    // Missing numbers pass SERVICE_NO_CHANGE and missing strings pass null, so only the settings
    // given are changed. The tag and password arguments are always null.
    if (!ChangeServiceConfigW(service, options->type.value_or(SERVICE_NO_CHANGE),
                              options->startType.value_or(SERVICE_NO_CHANGE),
                              options->errorControl.value_or(SERVICE_NO_CHANGE), textOrNull(options->binaryPath),
                              textOrNull(options->group), nullptr, textOrNull(options->dependencies),
                              textOrNull(options->account), nullptr, textOrNull(options->displayName)))
        return failed("ChangeServiceConfig");
    std::printf("[SC] ChangeServiceConfig SUCCESS\n");
    return 0;
}

int queryConfig(SC_HANDLE service, const std::string& name) {
    DWORD needed = 0;
    // This first call only learns the size and is expected to fail. If needed stays 0, the buffer
    // falls back to the size of the struct, so the second call reports the real error.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : sizeof(QUERY_SERVICE_CONFIGW));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed))
        return failed("QueryServiceConfig");
    std::printf("[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: %s\n", name.c_str());
    printType(config->dwServiceType);
    std::printf("        START_TYPE         : %u   %s\n", config->dwStartType, startTypeName(config->dwStartType));
    std::printf("        ERROR_CONTROL      : %u   %s\n", config->dwErrorControl,
                errorControlName(config->dwErrorControl));
    std::printf("        BINARY_PATH_NAME   : %s\n", win::toUtf8(config->lpBinaryPathName).c_str());
    std::printf("        LOAD_ORDER_GROUP   : %s\n", win::toUtf8(config->lpLoadOrderGroup).c_str());
    std::printf("        TAG                : %u\n", config->dwTagId);
    std::printf("        DISPLAY_NAME       : %s\n", win::toUtf8(config->lpDisplayName).c_str());
    // lpDependencies is a list of strings ended by an empty string. The first entry goes on the
    // DEPENDENCIES line and each later one on its own line. The loop steps past each string and
    // its terminator until it reaches the empty string.
    const WCHAR* dependency = config->lpDependencies;
    std::printf("        DEPENDENCIES       : %s\n", win::toUtf8(dependency).c_str());
    if (*dependency)
        for (dependency += win::view(dependency).size() + 1; *dependency; dependency += win::view(dependency).size() + 1)
            std::printf("                           : %s\n", win::toUtf8(dependency).c_str());
    std::printf("        SERVICE_START_NAME : %s\n", win::toUtf8(config->lpServiceStartName).c_str());
    return 0;
}

// Each command opens the service with only the rights it uses. query, queryex and any other
// command fall through to SERVICE_QUERY_STATUS. start also needs query rights because it reads the
// status afterwards.
DWORD serviceRights(const std::string& command) {
    if (command == "delete") return DELETE;
    if (command == "start") return SERVICE_START | SERVICE_QUERY_STATUS;
    if (command == "stop") return SERVICE_STOP;
    if (command == "qc") return SERVICE_QUERY_CONFIG;
    if (command == "config") return SERVICE_CHANGE_CONFIG;
    return SERVICE_QUERY_STATUS;
}

int onService(SC_HANDLE manager, const std::string& command, const std::string& name, char** words, int count) {
    SC_HANDLE service = OpenServiceW(manager, win::toUtf16(name).c_str(), serviceRights(command));
    if (!service) return failed("OpenService");
    int result = 0;
    if (command == "delete") {
        // The comma expression prints the success line and then yields 0.
        result = DeleteService(service) ? (std::printf("[SC] DeleteService SUCCESS\n"), 0) : failed("DeleteService");
    } else if (command == "start") {
        // Extra words become the service's start arguments. arguments owns the strings that
        // pointers points into, so it must outlive the StartServiceW call.
        std::vector<std::u16string> arguments;
        for (int i = 0; i < count; ++i) arguments.push_back(win::toUtf16(words[i]));
        std::vector<LPCWSTR> pointers;
        for (const auto& argument : arguments) pointers.push_back(argument.c_str());
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        // The status is read and printed once, straight after the start request, with no waiting.
        if (!StartServiceW(service, static_cast<DWORD>(pointers.size()), pointers.data()))
            result = failed("StartService");
        else if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                       sizeof status, &needed))
            result = failed("QueryServiceStatusEx");
        else
            printStatus(name, plain(status), &status);
    } else if (command == "stop") {
        SERVICE_STATUS status{};
        // Prints the status that ControlService returned with the stop request.
        result = ControlService(service, SERVICE_CONTROL_STOP, &status) ? (printStatus(name, status, nullptr), 0)
                                                                         : failed("ControlService");
    } else if (command == "qc") {
        result = queryConfig(service, name);
    } else if (command == "config") {
        result = changeConfig(service, words, count);
    } else {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                  &needed))
            result = failed("QueryService");
        else
            printStatus(name, plain(status), command == "queryex" ? &status : nullptr);
    }
    CloseServiceHandle(service);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int next = 1;
    std::u16string server;
    // An optional first argument that begins with two backslashes names the server. Otherwise the
    // local manager is used.
    if (next < argc && std::strncmp(argv[next], "\\\\", 2) == 0) server = win::toUtf16(argv[next++]);
    // A command and a service name must follow the optional server.
    if (argc - next < 2) return usage();
    // The command is matched case-insensitively. The service name is passed exactly as given.
    std::string command = win::toUtf8(win::toLower(win::toUtf16(argv[next])));
    std::string name = argv[next + 1];
    char** rest = argv + next + 2;
    int restCount = argc - next - 2;
    static const char* const commands[] = {"create", "config", "delete", "start", "stop", "query", "queryex", "qc"};
    bool known = false;
    for (const char* c : commands) known = known || command == c;
    // Only create, config and start accept words after the name. Any other command with extra
    // words, or an unknown command, prints the usage.
    if (!known || (command != "create" && command != "config" && command != "start" && restCount > 0)) return usage();

    // create needs SC_MANAGER_CREATE_SERVICE. Every other command only connects, and the rights
    // each needs are asked for when the service is opened.
    SC_HANDLE manager = OpenSCManagerW(server.empty() ? nullptr : server.c_str(), nullptr,
                                       command == "create" ? SC_MANAGER_CREATE_SERVICE : SC_MANAGER_CONNECT);
    if (!manager) return failed("OpenSCManager");
    int result = command == "create" ? create(manager, name, rest, restCount)
                                     : onService(manager, command, name, rest, restCount);
    CloseServiceHandle(manager);
    return result;
}
