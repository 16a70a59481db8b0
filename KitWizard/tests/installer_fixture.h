// A wizard run with the installers' folders and globals set: the distribution folder beside the program,
// the kit's folder below the server's root, the SNMP service's ExtensionAgents key, and services made
// from the platform's test service program (ended after the test). The server's root is
// "C:\Program Files\Quenta\".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "wizard_fixture.h"
#include "win/services.h"

class InstallerTest : public WizardTest {
protected:
    InstallerTest();
    ~InstallerTest() override;

    static constexpr const char* kDist = "C:\\Program Files\\Orvik Kit Wizard\\Distributables";
    static constexpr const char* kBin = "C:\\Program Files\\Quenta\\Utilities\\OrvikKit\\Bin";
    static constexpr const char* kExtensionAgents = "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

    std::filesystem::path host(const std::string& windowsPath) const;
    // Writes a file of the distribution (path below it, '/' separated); returns its host path.
    std::filesystem::path distFile(const std::string& relative, const std::string& content, unsigned mode = 0644);
    std::string readFile(const std::filesystem::path& path) const;

    // A service running the test service program with these options; false when it cannot be made.
    bool createService(const std::string& name, const std::string& options = "", DWORD startType = SERVICE_DEMAND_START);
    DWORD stateOf(const std::string& name) const;
    DWORD processIdOf(const std::string& name) const;
    bool startService(const std::string& name);
    // ERROR lines of the run log.
    std::vector<std::string> errorLines() const;

private:
    std::vector<std::string> services_;
};

// "a=1", "b=x" lines of every value under the key and its subkeys ("" when missing), for comparing trees.
std::string registryListing(const std::string& key);
