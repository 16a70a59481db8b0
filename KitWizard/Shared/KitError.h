// The error the kit's tools raise and log: a number and a description, as the run log shows them.
#pragma once

#include <stdexcept>
#include <string>

class KitError : public std::runtime_error {
public:
    KitError(long number, const std::string& description) : std::runtime_error(description), number_(number) {}
    long number() const { return number_; }

private:
    long number_;
};
