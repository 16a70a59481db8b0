// The time to enumerate the port table of 1,000 ports and the server table of 10,000 rows from another
// process, with the stand-in serving the ports and the database.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "data_client.h"
#include "win/ado.h"

namespace {

using namespace datasvc_data_test;

constexpr ULONG portCount = 1000;
constexpr int serverRows = 10000;

bool fillServers() {
    sqlite3* db = nullptr;
    if (sqlite3_open(win::ado::catalogPath(u"QuentaDb").c_str(), &db) != SQLITE_OK) return false;
    bool ok = sqlite3_exec(db, "BEGIN; DELETE FROM GlobalLocation; DELETE FROM GlobalSubscriber;", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
    for (int row = 0; ok && row < serverRows; ++row) {
        std::string id = std::to_string(row);
        std::string sql = "INSERT INTO GlobalLocation VALUES ('L" + id + "', 'SERVER" + id + "', 'default');" +
                          "INSERT INTO GlobalSubscriber VALUES ('S" + id + "', 'L" + id + "');";
        ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

void portTable(benchmark::State& state) {
    std::vector<IPortTableEntry*> entries(portCount + 1);
    for (auto _ : state) {
        IPortTableHolder* holder = nullptr;
        IEnumPortTableEntry* enumerator = nullptr;
        ULONG fetched = 0;
        if (FAILED(create(CLSID_PortTableHolder, &holder)) || holder->GetPortTableEnum(&enumerator) != S_OK) {
            state.SkipWithError("no port table");
            if (holder) holder->Release();
            break;
        }
        enumerator->Next(portCount + 1, entries.data(), &fetched);
        if (fetched != portCount) state.SkipWithError("wrong port count");
        for (ULONG i = 0; i < fetched; ++i) entries[i]->Release();
        enumerator->Release();
        holder->Release();
    }
    state.counters["ports"] = portCount;
}

void serverTable(benchmark::State& state) {
    std::vector<IQuentaTableEntry*> entries(serverRows + 1);
    for (auto _ : state) {
        IQuentaTableHolder* holder = nullptr;
        IEnumQuentaTableEntry* enumerator = nullptr;
        ULONG fetched = 0;
        if (FAILED(create(CLSID_QuentaTableHolder, &holder)) || holder->GetQuentaTableEnum(&enumerator) != S_OK) {
            state.SkipWithError("no server table");
            if (holder) holder->Release();
            break;
        }
        enumerator->Next(serverRows + 1, entries.data(), &fetched);
        if (fetched != serverRows) state.SkipWithError("wrong row count");
        for (ULONG i = 0; i < fetched; ++i) entries[i]->Release();
        enumerator->Release();
        holder->Release();
    }
    state.counters["rows"] = serverRows;
}

BENCHMARK(portTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(serverTable)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::ScopedMachineRoot root;
    quenta::testing::StandIn standIn;
    standIn.setState("ports " + std::to_string(portCount) + "\nport 7 state Busy\n");
    if (FAILED(standIn.installResult()) || !standIn.start() || !fillServers()) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 0;
    {
        DataHost host;
        IGlobalData* data = nullptr;
        ULONG ports = 0;
        if (FAILED(create(CLSID_GlobalData, &data)) ||
            !eventually([&] { return data->get_Ports(&ports) == S_OK && ports == portCount; })) {
            std::fprintf(stderr, "DataSvc's data did not connect\n");
            result = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        if (data) data->Release();
    }
    CoUninitialize();
    benchmark::Shutdown();
    return result;
}
