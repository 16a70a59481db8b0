#include "Procedure.h"

#include <filesystem>
#include <new>

#include "KitError.h"
#include "classLog.h"

namespace {

constexpr short kMaxErrors = 10;
constexpr long kOutOfMemory = 7, kPathFileAccess = 75, kInvalidCall = 5;

}  // namespace

FailureText describeFailure(const std::exception& failure) {
    if (auto kit = dynamic_cast<const KitError*>(&failure)) return {kit->number(), kit->what()};
    if (dynamic_cast<const std::bad_alloc*>(&failure)) return {kOutOfMemory, "Out of memory"};
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) return {kPathFileAccess, failure.what()};
    return {kInvalidCall, failure.what()};
}

Procedure::Procedure(const std::string& module, const std::string& name, Trace trace)
    : label_(procLabel(module, name)), trace_(trace) {}

void Procedure::enter() {
    if (trace_ == Trace::EntryAndExit) g_objLog().enterProc(label_);
}

void Procedure::exit() {
    if (trace_ == Trace::EntryAndExit) g_objLog().exitProc(label_);
}

void Procedure::leaveWithoutExit() { throw Leave{}; }

void Procedure::step(const std::function<void()>& statement, std::source_location where) {
    FailureText failure;
    try {
        statement();
        return;
    } catch (const Leave&) {
        throw;
    } catch (const std::exception& e) {
        failure = describeFailure(e);
    }
    ++errorCount_;
    const std::string text =
        "Err.Number = " + std::to_string(failure.number) + " Err.Description = " + failure.description;
    if (errorCount_ <= kMaxErrors) {
        g_objLog().log(text + " Line: " + std::to_string(where.line()), LogError, label_);
        return;
    }
    g_objLog().log(text, LogError, label_);
    g_objLog().log("Error count exceeded, forcing exit from " + label_, LogError, label_);
    throw Leave{};
}
