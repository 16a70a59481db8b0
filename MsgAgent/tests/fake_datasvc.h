// In-memory stand-ins for DataSvc's objects, counting the calls the agent makes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "datasvc_link.h"

namespace msgagent::testing {

class FakeTables : public TableSource {
public:
    std::vector<ServerEntry> servers;
    std::vector<PortEntry> ports;
    // The outcome of the next reads (Complete: the lists above).
    ListOutcome serverOutcome = ListOutcome::Complete;
    ListOutcome portOutcome = ListOutcome::Complete;
    int serverReads = 0;
    int portReads = 0;

    ListRead<ServerEntry> ReadServers() override {
        ++serverReads;
        return Read(serverOutcome, servers);
    }
    ListRead<PortEntry> ReadPorts() override {
        ++portReads;
        return Read(portOutcome, ports);
    }

private:
    template <class Entry>
    static ListRead<Entry> Read(ListOutcome outcome, const std::vector<Entry>& entries) {
        ListRead<Entry> read;
        read.outcome = outcome;
        if (outcome == ListOutcome::Complete) read.entries = entries;
        if (outcome == ListOutcome::NextFailed) read.entries.assign(entries.begin(), entries.begin() + 1);
        read.hr = outcome == ListOutcome::Complete || outcome == ListOutcome::NoEnumerator ? S_OK : E_FAIL;
        return read;
    }
};

class FakeGlobals : public GlobalDataSource {
public:
    std::map<GlobalProperty, LONG> values;
    std::map<GlobalProperty, HRESULT> results;  // S_OK when absent
    bool held = true;
    bool createSucceeds = true;
    HRESULT gone = S_OK;  // every read fails with this until the object is created again (DataSvc restarted)
    int recreations = 0;
    int reads = 0;

    void Recreate() override {
        ++recreations;
        held = createSucceeds;
        if (held) gone = S_OK;
    }
    bool Held() const override { return held; }
    HRESULT Read(GlobalProperty property, LONG* value) override {
        ++reads;
        if (FAILED(gone)) return gone;
        auto result = results.find(property);
        HRESULT hr = result == results.end() ? S_OK : result->second;
        if (hr == S_OK) *value = values[property];
        return hr;
    }
};

}  // namespace msgagent::testing
