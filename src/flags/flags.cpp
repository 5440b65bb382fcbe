/*
 * Parses command-line options into integers that callers read through pointers. Int64 registers
 * each option with its default, and this has to happen before Parse, which rejects unregistered
 * names. Parse stores values as it goes and stops at the first error or help request, so options
 * read before that keep their new values.
 */
#include "flags/flags.hpp"

#include <stdexcept>
#include <utility>

#include "common/text.hpp"

namespace vandrel::flags {

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

std::int64_t* FlagSet::Int64(std::string name, std::int64_t def, std::string usage) {
    auto [it, inserted] = formal_.try_emplace(std::move(name));
    if (!inserted) throw std::logic_error("flag redefined: " + it->first);
    it->second.usage = std::move(usage);
    it->second.def = def;
    it->second.value = std::make_unique<std::int64_t>(def);
    return it->second.value.get();
}

void FlagSet::PrintUsage(std::ostream& err) const {
    if (program_.empty())
        err << "Usage:\n";
    else
        err << "Usage of " << program_ << ":\n";
    for (const auto& [name, flag] : formal_) {
        err << "  -" << name << " int\n    \t" << flag.usage;
        // A default of zero is left out of the usage text.
        if (flag.def != 0) err << " (default " << flag.def << ")";
        err << "\n";
    }
}

FlagSet::Outcome FlagSet::fail(std::ostream& err, const std::string& message) const {
    err << message << "\n";
    PrintUsage(err);
    return Outcome::error;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
    std::size_t i = 0;
    // Cleared first, so Args() is empty after help or an error, even when the set is parsed again.
    rest_.clear();
    while (i < args.size()) {
        const std::string& s = args[i];
        // A lone "-" or a word without a dash ends the options and stays in Args().
        if (s.size() < 2 || s[0] != '-') break;
        std::size_t dashes = 1;
        if (s[1] == '-') {
            dashes = 2;
            if (s.size() == 2) {  // "--" ends the options and is consumed
                ++i;
                break;
            }
        }
        std::string_view name = std::string_view(s).substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail(err, "bad flag syntax: " + s);
        ++i;

        bool hasValue = false;
        std::string value;
        // Splits at the first "=", so "-port=80=x" has the value "80=x". "-port=" counts as having
        // an empty value: it does not take the next argument, and ParseInt64 refuses it.
        if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
            value = std::string(name.substr(eq + 1));
            hasValue = true;
            name = name.substr(0, eq);
        }

        auto it = formal_.find(name);
        // Looked up before the help names are tried, so a registered "h" or "help" takes
        // precedence over the built-in one.
        if (it == formal_.end()) {
            if (name == "help" || name == "h") {
                PrintUsage(err);
                return Outcome::help;
            }
            return fail(err, "flag provided but not defined: -" + std::string(name));
        }
        // The next argument is the value whatever it looks like: -port -5.
        if (!hasValue && i < args.size()) {
            value = args[i++];
            hasValue = true;
        }
        // Reached without a value only when the option is the last argument.
        if (!hasValue) return fail(err, "flag needs an argument: -" + std::string(name));

        std::error_code ec;
        std::int64_t parsed = ParseInt64(value, ec);
        if (ec == Errc::syntax)
            return fail(err,
                        "invalid value " + common::Quote(value) + " for flag -" + std::string(name) + ": parse error");
        if (ec)
            return fail(err, "invalid value " + common::Quote(value) + " for flag -" + std::string(name) +
                                 ": value out of range");
        *it->second.value = parsed;
    }
    // i is now the first unconsumed argument: "-port", "8080", "x" leaves i = 2 and Args() holding
    // "x".
    rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return Outcome::ok;
}

}  // namespace vandrel::flags
