// The command-line option parser: single- or double-dash options, values
// after "=" or in the next argument, -h/-help, "--", and the exact messages
// and usage layout that users and scripts of this program rely on.
#pragma once

#include "flags/error.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vandrel::flags {

class FlagSet {
public:
    explicit FlagSet(std::string program);

    // Registers an integer option and returns where its value lives; the
    // pointer stays valid as long as the set. Registering a name twice is a
    // programming error and throws std::logic_error.
    std::int64_t* Int64(std::string name, std::int64_t def, std::string usage);

    enum class Outcome { ok, help, error };

    // Parses the arguments that follow the program path. Messages and the
    // usage text go to `err`. On `ok`, Args() holds what follows the options.
    Outcome Parse(const std::vector<std::string>& args, std::ostream& err);

    void PrintUsage(std::ostream& err) const;

    const std::vector<std::string>& Args() const { return rest_; }

private:
    struct Flag {
        std::string usage;
        std::int64_t def = 0;
        std::unique_ptr<std::int64_t> value;
    };

    Outcome fail(std::ostream& err, const std::string& message) const;

    std::string program_;
    std::map<std::string, Flag, std::less<>> formal_;  // sorted, as the usage lists them
    std::vector<std::string> rest_;
};

// Reads a signed 64-bit integer: optional sign, then decimal digits or a base
// prefix (0x, 0o or a bare leading 0, 0b) and digits, with underscores allowed
// between digits and after the prefix. 0 and `ec` (Errc::syntax or
// Errc::range) when the text is not such a number.
std::int64_t ParseInt64(std::string_view text, std::error_code& ec);

}  // namespace vandrel::flags
