// Feeds the option parser arbitrary command lines: the input is split at NUL
// bytes into arguments. Besides not crashing, every outcome must leave the
// error stream in its documented shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "flags/flags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);

    vandrel::flags::FlagSet set("vandrel");
    std::int64_t* port = set.Int64("port", 9999, "service port");
    std::ostringstream usage;
    set.PrintUsage(usage);

    std::ostringstream err;
    auto outcome = set.Parse(args, err);
    const std::string text = err.str();
    switch (outcome) {
        case vandrel::flags::FlagSet::Outcome::ok:
            if (!text.empty() || set.Args().size() > args.size()) std::abort();
            break;
        case vandrel::flags::FlagSet::Outcome::help:
            if (text != usage.str()) std::abort();
            break;
        case vandrel::flags::FlagSet::Outcome::error: {
            // One message line, then the usage text.
            if (text.size() <= usage.str().size()) std::abort();
            std::string head = text.substr(0, text.size() - usage.str().size());
            if (text.compare(head.size(), std::string::npos, usage.str()) != 0) std::abort();
            if (head.back() != '\n') std::abort();
            bool known = false;
            for (const char* prefix : {"flag provided but not defined: -", "invalid value \"",
                                       "flag needs an argument: -", "bad flag syntax: "})
                known = known || head.rfind(prefix, 0) == 0;
            if (!known) std::abort();
            // %q leaves no raw line break in the value.
            if (head.rfind("invalid value \"", 0) == 0 && head.find('\n') != head.size() - 1) std::abort();
            break;
        }
    }
    (void)*port;

    // Quote must always produce a single line that begins and ends with a quote.
    std::string q = vandrel::common::Quote(current);
    if (q.size() < 2 || q.front() != '"' || q.back() != '"' || q.find('\n') != std::string::npos) std::abort();
    return 0;
}
