// vidmux-sim: a TANGO device server that plays a video multiplexer installation.
#include "catalogue.h"
#include "generator.h"
#include "registration.h"
#include "server.h"
#include "server_options.h"
#include "topology_parser.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>

namespace {

// Exit status for a refused option, name or topology; a failed print to standard output ends with
// 1 instead.
constexpr int kUsageError = 2;

// The shipped demo: beside the program where it is installed (or, run from
// the build tree, the link there to the clone's demo), else at the installed
// place. Decided at run time so that no build folder is compiled in.
std::string defaultTopology() {
    // The error_code overloads report failure without throwing, so an unreadable link or folder
    // falls through to the installed place.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Folds ".." steps in the text alone, without touching the disk: /opt/a/bin/../share
        // becomes /opt/a/share.
        const std::filesystem::path besideProgram =
            (program.parent_path() / VIDMUX_DEMO_FROM_PROGRAM).lexically_normal();
        if (std::filesystem::exists(besideProgram, error)) {
            return besideProgram.string();
        }
    }
    return VIDMUX_INSTALLED_DEMO;
}

// A part of a TANGO device name: letters, digits, '_', '-' and '.' only, so a
// name can never change which device or endpoint is meant.
bool plainNamePart(const std::string& text) {
    // regex_match must cover the whole text, so an empty name, one of 65 characters or one holding
    // '/' fails.
    static const std::regex pattern("[A-Za-z0-9_.-]{1,64}");
    return std::regex_match(text, pattern);
}

// An IPv4 address or a host name: nothing that could add ORB endpoint options.
bool plainHost(const std::string& text) {
    static const std::regex pattern("[A-Za-z0-9]([A-Za-z0-9.-]{0,252})");
    return std::regex_match(text, pattern);
}

} // namespace

// The order matters: options are parsed first, --generate ends the run before any topology is
// read, names are checked before they are used, and the topology is loaded before --registration
// and --fail-read, which both need it.
int main(int argc, char** argv) {
    CLI::App app{"vidmux-sim: a simulated video multiplexer, served as TANGO devices "
                 "CONTEXT/SERVER/MPServer, .../CameraNNN and .../ServerNNN"};
    app.set_version_flag("--version", std::string("vidmux-sim ") + VIDMUX_VERSION);

    vidmux::ServerOptions options;
    // Set before the options are declared, since capture_default_str() takes the default shown by
    // --help from the variable's value at that moment.
    std::string topologyPath = defaultTopology();
    int switchDelayMs = 300;
    int readDelayMs = 0;
    std::vector<std::string> failReads;
    std::vector<int> generate;
    std::string registration;
    // Stays a word until parsing is done, because "auto" depends on the final --host.
    std::string faultCommands = "auto";

    app.add_option("--topology", topologyPath, "TOML file describing the installation")
        ->capture_default_str();
    app.add_option("--context", options.context, "device context (first part of device names)")
        ->capture_default_str();
    app.add_option("--server", options.server, "device server name (second part)")
        ->capture_default_str();
    app.add_option("--host", options.host, "address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port; 0 lets the system pick one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--switch-delay-ms", switchDelayMs, "time an accepted switch takes")
        ->capture_default_str()
        ->check(CLI::Range(0, vidmux::kMaxDelayMs));
    app.add_option("--read-delay-ms", readDelayMs, "extra time every read takes")
        ->capture_default_str()
        ->check(CLI::Range(0, vidmux::kMaxDelayMs));
    app.add_flag("--never-confirm", options.neverConfirm,
                 "accept switches but never carry them out");
    app.add_option("--fail-read", failReads, "make reads of DEVICE/ATTRIBUTE fail (repeatable)")
        ->take_all();
    app.add_option("--fault-commands", faultCommands,
                   "allow the Sim* commands (SimHang, SimClearFaults, ...): auto allows them "
                   "when --host is a loopback address")
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "on", "off"}));
    app.add_option("--database", options.databaseInstance,
                   "serve through the TANGO database that TANGO_HOST names, as the "
                   "registered server vidmux-sim/INSTANCE")
        ->type_name("INSTANCE");
    // TANGO's Starter runs a registered server as EXECUTABLE INSTANCE: the
    // instance alone as the first word means the same as --database INSTANCE.
    std::string positionalInstance;
    app.add_option("instance", positionalInstance,
                   "the same as --database INSTANCE, as TANGO's Starter gives it")
        ->type_name("INSTANCE");
    app.add_option("--registration", registration,
                   "print the tango_admin commands that register the topology's devices "
                   "as vidmux-sim/INSTANCE, and exit")
        ->type_name("INSTANCE");
    app.add_option("--generate", generate,
                   "print a topology of CAMERAS cameras and SERVERS servers and exit")
        ->expected(2)
        ->type_name("CAMERAS SERVERS")
        ->check(CLI::Range(0, 100000));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version also arrive here as a ParseError, with status 0. app.exit() prints
        // the matching text, and its various error codes are folded into kUsageError.
        int status = app.exit(e);
        return status == 0 ? 0 : kUsageError;
    }

    if (app.count("instance") > 0) {
        if (app.count("--database") > 0) {
            std::cerr << "vidmux-sim: the instance is given twice: as INSTANCE and with "
                         "--database; give one\n";
            return kUsageError;
        }
        options.databaseInstance = positionalInstance;
    }

    if (!generate.empty()) {
        // The Range check applies to both numbers alike, so the lower limit for servers needs its
        // own test: "100 20000" passes the parser and is refused here.
        if (generate[1] > 10000) {
            std::cerr << "vidmux-sim: --generate: at most 10000 servers\n";
            return kUsageError;
        }
        std::cout << vidmux::generateTopology(generate[0], generate[1]);
        // Flushed before the stream is tested, so that a write error still sitting in the buffer,
        // such as a full disk, turns into exit status 1.
        std::cout.flush();
        return std::cout ? 0 : 1;
    }

    // Each value is paired with the spelling the user typed, so the message below names the right
    // option. The pointers refer to locals of main(), which outlive the list.
    std::vector<std::pair<const char*, const std::string*>> names = {
        {"--context", &options.context}, {"--server", &options.server}};
    // Goes by whether the option was given, not by its text: an empty INSTANCE is then refused
    // below instead of passing for "no database".
    if (app.count("--database") > 0) {
        names.emplace_back("--database", &options.databaseInstance);
    } else if (app.count("instance") > 0) {
        names.emplace_back("INSTANCE", &options.databaseInstance);
    }
    if (app.count("--registration") > 0) {
        names.emplace_back("--registration", &registration);
    }
    for (const auto& [option, value] : names) {
        if (!plainNamePart(*value)) {
            std::cerr << "vidmux-sim: " << option
                      << " must be 1 to 64 letters, digits, '_', '-' or '.'\n";
            return kUsageError;
        }
    }
    if (!plainHost(options.host)) {
        std::cerr << "vidmux-sim: --host must be an IPv4 address or a host name\n";
        return kUsageError;
    }

    vidmux::Topology topology;
    try {
        topology = vidmux::loadTopology(topologyPath);
    } catch (const vidmux::TopologyError& e) {
        std::cerr << e.what() << "\n";
        return kUsageError;
    }
    // Empty can only mean that the option was not given, as the name check has already refused an
    // empty value.
    if (!registration.empty()) {
        // registrationCommands() gets the instance through the options, so this replaces one given
        // with --database.
        options.databaseInstance = registration;
        std::cout << vidmux::registrationCommands(options, topology);
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    for (const std::string& target : failReads) {
        try {
            // Stores the catalogue's spelling, so "camera003/name" becomes "Camera003/Name". The
            // first unknown target ends the program before the server starts.
            options.failReads.push_back(vidmux::canonicalReadTarget(topology, target));
        } catch (const std::invalid_argument& e) {
            std::cerr << "vidmux-sim: --fail-read: " << e.what() << "\n";
            return kUsageError;
        }
    }
    options.switchDelay = std::chrono::milliseconds(switchDelayMs);
    options.readDelay = std::chrono::milliseconds(readDelayMs);
    const bool loopback = vidmux::isLoopbackHost(options.host);
    // "on" holds for any host, "auto" only for a loopback one, and "off" matches neither test.
    options.faultCommands = faultCommands == "on" || (faultCommands == "auto" && loopback);
    if (!options.faultCommands) {
        std::cerr << "vidmux-sim: the fault commands (Sim*) are off: they let any client that "
                     "reaches "
                  << options.host << " make the server hang; --fault-commands on allows them\n";
    } else if (!loopback) {
        // Reached only with an explicit "on" and a host that is not loopback; a loopback host with
        // the commands on prints nothing.
        std::cerr << "vidmux-sim: the fault commands (Sim*) are on: any client that reaches "
                  << options.host << " can make the server hang or fail\n";
    }
    // The topology can be moved because nothing here reads it again: the --fail-read targets are
    // already resolved to text.
    return vidmux::runServer(options, std::move(topology));
}
