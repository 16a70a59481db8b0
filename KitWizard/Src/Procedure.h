// The wizard's procedure convention: entry and exit lines, and every failing statement logged with its
// number, description and line, counted, and passed over; the eleventh failure of one call ends it.
//
//   bool installThing() {
//       return runProcedure("mdlThing", "installThing", true, [&](Procedure& p, bool& result) {
//           p.step([&] { ... });
//           p.step([&] { ... });
//       });
//   }
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string>

enum class Trace { EntryAndExit, None };

class Procedure {
public:
    Procedure(const std::string& module, const std::string& name, Trace trace);

    const std::string& label() const { return label_; }

    // Runs one statement. A failure is logged under the procedure's label with the statement's line and
    // counted; after the tenth the procedure is left at once.
    void step(const std::function<void()>& statement, std::source_location where = std::source_location::current());

    // Leaves the procedure at once, without its exit line.
    [[noreturn]] void leaveWithoutExit();

    // Internal: thrown to leave the procedure.
    struct Leave {};

    void enter();
    void exit();

private:
    std::string label_;
    Trace trace_;
    short errorCount_ = 0;
};

// The number and description the log gives a failure.
struct FailureText {
    long number;
    std::string description;
};
FailureText describeFailure(const std::exception& failure);

template <class Result, class Body>
Result runProcedure(const std::string& module, const std::string& name, Result result, Body body,
                    Trace trace = Trace::EntryAndExit) {
    Procedure procedure(module, name, trace);
    procedure.enter();
    try {
        body(procedure, result);
    } catch (const Procedure::Leave&) {
        return result;
    }
    procedure.exit();
    return result;
}

template <class Body>
void runProcedure(const std::string& module, const std::string& name, Body body, Trace trace = Trace::EntryAndExit) {
    struct Nothing {};
    runProcedure(module, name, Nothing{}, [&](Procedure& p, Nothing&) { body(p); }, trace);
}
