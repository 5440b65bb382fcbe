// Start-up: read -port, settle on a free port, make the data directory, build
// the engine with its two layers and the routes, open the browser, serve.
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/path.hpp"
#include "config/config.hpp"
#include "flags/flags.hpp"
#include "http/http.hpp"
#include "http/middleware.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "routes/host_check.hpp"
#include "routes/routes.hpp"
#include "startup/startup.hpp"

int main(int argc, char** argv) {
    using namespace vandrel;
    platform::PrepareConsole();
    // In UTF-8 on every host, so a folder with a Chinese name stays itself.
    std::vector<std::string> args = platform::ProgramArguments(argc, argv);
    std::string program = args.empty() ? "vandrel" : args.front();
    startup::SetProgramPath(program);

    flags::FlagSet flagset(program);
    std::int64_t* port = flagset.Int64("port", 9999, "service port");
    if (!args.empty()) args.erase(args.begin());
    switch (flagset.Parse(args, std::cerr)) {
        case flags::FlagSet::Outcome::help: return 0;
        case flags::FlagSet::Outcome::error: return 2;
        case flags::FlagSet::Outcome::ok: break;
    }

    auto servicePort = startup::FindFreePort(*port);
    if (!servicePort) {
        std::cerr << "no free TCP port to listen on near " << *port << "\n";
        return 1;
    }
    config::Init(config::Config{*servicePort, "data"});
    std::error_code dirError;
    const std::string programDir = startup::GetCurrentDirectory(dirError);
    if (dirError) {
        platform::WriteStderr(startup::ProgramDirectoryErrorLine(dirError));
        return 1;
    }
    startup::CreateDir(common::FileJoin({programDir, config::config.DataDir}));

    http::Engine engine;
    engine.Use(http::AccessLog({.tag = "VANDREL", .color = http::ConsoleColors(), .fd = 1}));
    engine.Use(http::Recovery(2));
    // Before any route: requests under a name another site could own are refused.
    engine.Guard(routes::HostGuardForThisHost());
    routes::Router(engine);

    // The launcher runs beside the server's start; its failures are not reported.
    std::thread([] { (void)startup::OpenUrl(); }).detach();

    // Serving ends only when listening fails for good; that is not reported either.
    (void)engine.Serve(static_cast<std::uint16_t>(config::config.ServerPort));
    return 0;
}
