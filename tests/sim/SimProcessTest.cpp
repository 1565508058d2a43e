// vidmux-sim as a process: command line, ready line, TANGO clients, signals.
#include "SimulatorProcess.h"
#include "topology_parser.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>
#include <tango.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using tarnwick::testing::SimulatorProcess;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Owns both ends of a pipe, where -1 marks an end that is not open. The ends are made
// close-on-exec, so a program started later keeps only the copies that dup2 put on its descriptors
// 1 and 2, and end of file arrives once those are closed.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
    }
    ~Pipe() {
        for (int f : fd) {
            if (f >= 0) {
                close(f);
            }
        }
    }
};

// A child process with its stdout and stderr read through pipes.
class Child {
public:
    // The argument array is built before the fork, because the child of a process with several
    // threads may call only async-signal-safe functions until it execs. argv points into the
    // strings of words, so words must not change once the pointers are taken.
    Child(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out_.fd[1], 1);
            dup2(err_.fd[1], 2);
            execv(argv[0], argv.data());
            // Reached only when execv failed. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and 127 is the status a shell gives for a command it
            // cannot run.
            _exit(127);
        }
        // As long as the parent held a write end, reading would never meet end of file and
        // waitExit would run to its deadline.
        close(out_.fd[1]);
        close(err_.fd[1]);
        // Marked as closed so that ~Pipe does not close the same numbers again, which by then may
        // belong to other descriptors.
        out_.fd[1] = err_.fd[1] = -1;
    }

    ~Child() {
        // A child that waitExit has reaped is left alone, since its pid may have been given to
        // another process. One still running is killed and then reaped, so that no zombie stays
        // behind.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Reads output until `done` says so, the pipes close or the deadline passes.
    template <typename Done> bool readUntil(Done done, Clock::time_point deadline) {
        // The condition is tested before the deadline, so output that already satisfies it gives
        // true even when no time is left.
        while (!done()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The remaining time is cut to whole milliseconds, so 0.4 ms counts as expired. This
            // also keeps a negative timeout, which means waiting without limit, away from poll.
            if (left <= 0ms || (out_.fd[0] < 0 && err_.fd[0] < 0)) {
                return false;
            }
            // poll skips an entry with a negative descriptor and sets its revents to 0, so a pipe
            // that drain has closed needs no case of its own here.
            pollfd fds[2] = {{out_.fd[0], POLLIN, 0}, {err_.fd[0], POLLIN, 0}};
            // A timeout (0) and an interrupted call (-1) both go back to the top of the loop,
            // where the deadline decides.
            if (poll(fds, 2, int(left.count())) <= 0) {
                continue;
            }
            drain(fds[0], out_, out);
            drain(fds[1], err_, err);
        }
        return true;
    }

    // Waits for the process to end; its exit status, or -1 past the deadline.
    int waitExit(Clock::time_point deadline) {
        // Output is read to its end before the process is reaped. A child that writes more than a
        // pipe holds would otherwise block and never exit, and out and err are complete when a
        // status is returned. The result is not needed, as the loop below checks the same
        // deadline.
        readUntil([&] { return out_.fd[0] < 0 && err_.fd[0] < 0; }, deadline);
        while (Clock::now() < deadline) {
            int status = 0;
            // WNOHANG keeps the deadline in force: a child may close its outputs some time before
            // it ends, and a blocking waitpid would wait for it without limit.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // Death by a signal is reported as a shell does it, as 128 plus the signal number:
                // SIGKILL, 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    pid_t pid() const { return pid_; }
    std::string out, err;

private:
    // Makes one read per report of poll. Output beyond 4096 bytes stays in the pipe and is
    // reported again in the next round. A hang-up also sets revents, and the read then returns 0,
    // which closes the end and sets the -1 that readUntil and waitExit look for.
    static void drain(const pollfd& p, Pipe& pipe, std::string& into) {
        if (p.revents == 0) {
            return;
        }
        char buffer[4096];
        ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, size_t(n));
        } else {
            close(pipe.fd[0]);
            pipe.fd[0] = -1;
        }
    }

    Pipe out_, err_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// A TANGO name of one of the simulator's devices.
std::string address(const SimulatorProcess& sim, const char* device) {
    return sim.deviceUrl(QString::fromLatin1(device)).toStdString();
}

// A fault on the server reaches the caller as Tango::DevFailed, so a value returned here was
// really served. T has to be the attribute's own TANGO type, such as DevLong for the counters.
template <typename T> T read(Tango::DeviceProxy& proxy, const std::string& attribute) {
    std::string name = attribute;
    Tango::DeviceAttribute value = proxy.read_attribute(name);
    T result{};
    value >> result;
    return result;
}

// The type of the value selects the TANGO type sent, which is why callers write Tango::DevLong(1)
// or std::string("C07") rather than a plain literal.
template <typename T> void write(Tango::DeviceProxy& proxy, std::string attribute, T value) {
    Tango::DeviceAttribute attr(attribute, value);
    proxy.write_attribute(attr);
}

template <typename T> void command(Tango::DeviceProxy& proxy, const char* name, T argument) {
    Tango::DeviceData data;
    data << argument;
    proxy.command_inout(name, data);
}

std::string failureReason(const Tango::DevFailed& e) {
    // TANGO appends the errors of the outer layers after the first, so entry 0 is the one the
    // server raised. An empty list gives an empty reason, which matches none of the SIM_ names.
    return e.errors.length() > 0 ? std::string(e.errors[0].reason.in()) : std::string();
}

// Has to be given the proxy that wrote Select, because SelectReadback confirms a switch only to
// the client that asked for it. Returns as soon as the readback is 1, or false after the given
// time.
bool waitForReadback(Tango::DeviceProxy& mp, std::chrono::milliseconds within) {
    return QTest::qWaitFor([&] { return read<Tango::DevLong>(mp, "SelectReadback") == 1; },
                           int(within.count()));
}

TEST(SimProcess, ServesTheInstallationAndSwitches) {
    SimulatorProcess sim({"--switch-delay-ms", "50"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    EXPECT_TRUE(sim.readyLine().endsWith("/ZELB/VIDMUX (20 cameras, 9 servers)"))
        << sim.readyLine().toStdString();

    Tango::DeviceProxy mp(address(sim, "MPServer").c_str());
    Tango::DeviceProxy server2(address(sim, "Server002").c_str());
    Tango::DeviceProxy camera13(address(sim, "camera013").c_str()); // names ignore case
    EXPECT_EQ(read<Tango::DevLong>(mp, "NumCameras"), 20);
    EXPECT_EQ(read<Tango::DevLong>(mp, "NumServers"), 9);
    EXPECT_EQ(read<std::string>(camera13, "Name"), "Kiln 1 Burner");
    EXPECT_EQ(read<Tango::DevLong>(camera13, "IsOnMultiplexer"), 0);
    EXPECT_EQ(read<std::string>(camera13, "DedicatedServerID"), "S07");
    EXPECT_EQ(read<std::string>(server2, "CurCamID"), "C03");
    EXPECT_EQ(read<Tango::DevLong>(server2, "MPOutputPort"), 2);
    // The switch is checked against this starting value: a single Select has to raise the counter
    // by exactly one.
    const Tango::DevLong changesBefore = read<Tango::DevLong>(mp, "SomethingChanged");

    // The two ids only prepare the switch, and Select carries it out, so it has to be written
    // last.
    write(mp, "NewCamID", std::string("C07"));
    write(mp, "NewServerID", std::string("S02"));
    write(mp, "Select", Tango::DevLong(1));
    ASSERT_TRUE(waitForReadback(mp, 30s));
    EXPECT_EQ(read<std::string>(server2, "CurCamID"), "C07");
    EXPECT_EQ(read<Tango::DevLong>(mp, "SomethingChanged"), changesBefore + 1);

    // Texts are bytes: Latin-1 comes back as written.
    write(mp, "NewCamID", std::string("K\xFChlraum"));
    // 0xFC is ü in Latin-1 and not valid UTF-8 on its own, so a conversion on the way would change
    // it. The hex escape ends at the h, which is no hex digit.
    EXPECT_EQ(read<std::string>(mp, "NewCamID"), "K\xFChlraum");
}

TEST(SimProcess, AnotherClientsSwitchNeitherMixesNorConfirms) {
    SimulatorProcess sim({"--switch-delay-ms", "50"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    Tango::DeviceProxy mp(address(sim, "MPServer").c_str());
    // Prepared but not selected: these ids must survive the complete switch that the other client
    // makes next.
    write(mp, "NewCamID", std::string("C08"));
    write(mp, "NewServerID", std::string("S04"));

    // The switch one-liner of the README, run by PyTango in another process.
    Child python("/usr/bin/python3",
                 {"-c",
                  "import sys,tango,time; mp=tango.DeviceProxy(sys.argv[1]); "
                  "mp.NewCamID='C05'; mp.NewServerID='S01'; mp.Select=1; "
                  "print('confirmed' if any(mp.SelectReadback==1 or time.sleep(0.1) "
                  "for _ in range(60)) else 'not confirmed')",
                  address(sim, "MPServer")});
    // The script asks for its readback up to 60 times, 0.1 s apart, so it gives up after about 6
    // s. The 30 s leave room for starting Python and importing tango.
    ASSERT_EQ(python.waitExit(Clock::now() + 30s), 0) << python.err;
    EXPECT_EQ(python.out, "confirmed\n");

    // The other client wrote C05 and got its confirmation, yet this client still sees its own id
    // and a readback of 0.
    EXPECT_EQ(read<std::string>(mp, "NewCamID"), "C08");
    EXPECT_EQ(read<Tango::DevLong>(mp, "SelectReadback"), 0);
    Tango::DeviceProxy server1(address(sim, "Server001").c_str());
    EXPECT_EQ(read<std::string>(server1, "CurCamID"), "C05");

    // Nothing is written again before this Select, so C08 can reach S04 only from the ids this
    // client prepared at the start.
    write(mp, "Select", Tango::DevLong(1));
    ASSERT_TRUE(waitForReadback(mp, 30s));
    Tango::DeviceProxy server4(address(sim, "Server004").c_str());
    EXPECT_EQ(read<std::string>(server4, "CurCamID"), "C08");
}

TEST(SimProcess, FaultsOnDemandAndReadCounter) {
    SimulatorProcess sim({"--fail-read", "camera003/name", "--switch-delay-ms", "50"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    Tango::DeviceProxy mp(address(sim, "MPServer").c_str());
    Tango::DeviceProxy camera3(address(sim, "Camera003").c_str());
    Tango::DeviceProxy server1(address(sim, "Server001").c_str());

    // True only for the simulator's own read fault. A read that succeeds gives false, and so does
    // one that fails for another reason, such as a lost connection.
    auto readFails = [](Tango::DeviceProxy& proxy, const std::string& attribute) {
        try {
            read<std::string>(proxy, attribute);
        } catch (const Tango::DevFailed& e) {
            return failureReason(e) == "SIM_ReadFault";
        }
        return false;
    };
    // The option named camera003/name, so this also shows that targets ignore case. The next check
    // shows that the other attributes of the same device still answer.
    EXPECT_TRUE(readFails(camera3, "Name"));
    EXPECT_EQ(read<std::string>(camera3, "CamID"), "C03");

    command(mp, "SimFailRead", std::string("Server001/CurCamID"));
    EXPECT_TRUE(readFails(server1, "CurCamID"));
    // The installation has 9 servers, so this target does not exist and the command itself fails
    // instead of storing a fault that could never occur.
    EXPECT_THROW(command(mp, "SimFailRead", std::string("Server042/CurCamID")), Tango::DevFailed);

    // Clears both kinds of fault, the one from the command line and the one set by command.
    mp.command_inout("SimClearFaults");
    EXPECT_EQ(read<std::string>(camera3, "Name"), "Loading Bay 1");
    EXPECT_EQ(read<std::string>(server1, "CurCamID"), "C01");

    mp.command_inout("SimResetCounters");
    read<std::string>(camera3, "Name");
    read<Tango::DevLong>(mp, "NumCameras");
    // The two reads since the reset, of Name and of NumCameras, make 2.
    EXPECT_EQ(read<Tango::DevLong>(mp, "ServedReads"), 2);
    EXPECT_EQ(read<Tango::DevLong>(mp, "ServedReads"), 2); // its own reads are not counted

    // While hung, the server answers nothing: a short client timeout expires.
    command(mp, "SimHang", Tango::DevLong(60000));
    camera3.set_timeout_millis(200);
    EXPECT_THROW(read<std::string>(camera3, "CamID"), Tango::DevFailed);
    mp.set_timeout_millis(5000);
    mp.command_inout("SimClearFaults"); // ends the hang early
    // The hang may not be over for this client at once, so a DevFailed counts as not yet and the
    // read is tried again for up to 30 s.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            try {
                return read<std::string>(camera3, "CamID") == "C03";
            } catch (const Tango::DevFailed&) {
                return false;
            }
        },
        30000));

    command(mp, "SimNeverConfirm", Tango::DevLong(1));
    write(mp, "NewCamID", std::string("C02"));
    write(mp, "NewServerID", std::string("S01"));
    write(mp, "Select", Tango::DevLong(1));
    EXPECT_FALSE(waitForReadback(mp, 500ms)); // ten times the switch delay
    EXPECT_EQ(read<std::string>(server1, "CurCamID"), "C01");
}

// Resident memory of a process, in kB.
long residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // A line such as "VmRSS:   12345 kB" loses its first 6 characters, the label, and is trimmed
    // to "12345 kB", whose first word is the number. If no such line is found the result is -1, as
    // when the file cannot be opened.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// A client can neither make the simulator keep megabytes nor flood its log,
// and switching goes on.
TEST(SimProcess, LongIdsAreRefusedAndLogLinesStayShort) {
    SimulatorProcess sim({"--switch-delay-ms", "50"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    Tango::DeviceProxy mp(address(sim, "MPServer").c_str());
    read<Tango::DevLong>(mp, "NumCameras"); // the connection is made
    const long before = residentKb(sim.pid());
    for (int i = 0; i < 3; ++i) {
        try {
            // 1 << 20 is 1048576 bytes, far above the limit of 1024 that the refusal has to name.
            write(mp, "NewCamID", std::string(1 << 20, 'C'));
            ADD_FAILURE() << "a NewCamID of 1 MB was taken";
        } catch (const Tango::DevFailed& e) {
            EXPECT_EQ(failureReason(e), "SIM_IdTooLong");
            EXPECT_NE(std::string(e.errors[0].desc.in()).find("at most 1024 characters"),
                      std::string::npos)
                << e.errors[0].desc.in();
        }
    }
    // Measured before the accepted writes below, so that the difference covers the refused ones
    // alone.
    const long after = residentKb(sim.pid());
    std::printf("[ figures  ] simulator resident memory %ld kB, after three refused NewCamIDs of 1 "
                "MB %ld kB\n",
                before, after);
#if !defined(__SANITIZE_ADDRESS__)
    // What the allocator keeps of the freed buffers (about 3.4 MB here,
    // whatever the number of writes); nothing of the written ids.
    EXPECT_LT(after - before, 5 * 1024) << "kB kept after three refused writes";
#endif

    // The longest id a client may write, all control bytes, and a Select of
    // it again and again: each log line quotes a few dozen bytes of it.
    write(mp, "NewCamID", std::string(vidmux::kMaxIdBytes, '\x07'));
    // A control byte is logged as an escape of four characters, \x07, which makes such an id the
    // worst case for the length of a line.
    for (int i = 0; i < 5; ++i) {
        write(mp, "Select", Tango::DevLong(1));
    }
    const QStringList log = sim.logLines();
    ASSERT_EQ(log.filter("Select = 1").size(), 5) << log.join('\n').toStdString();
    // Checks the whole log, so the lines about the refused writes of 1 MB are held to the same
    // bound.
    for (const QString& line : log) {
        EXPECT_LT(line.size(), 400) << line.toStdString();
    }

    write(mp, "NewCamID", std::string("C07"));
    write(mp, "NewServerID", std::string("S02"));
    write(mp, "Select", Tango::DevLong(1));
    ASSERT_TRUE(waitForReadback(mp, 30s));
    Tango::DeviceProxy server2(address(sim, "Server002").c_str());
    EXPECT_EQ(read<std::string>(server2, "CurCamID"), "C07");
}

// Started with them off (as it is by default on an address other machines
// reach), every Sim* command is refused and changes nothing.
TEST(SimProcess, FaultCommandsOffRefuseEverySimCommand) {
    SimulatorProcess sim({"--fault-commands", "off"});
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    Tango::DeviceProxy mp(address(sim, "MPServer").c_str());
    // command_list_query hands over a list that the caller has to delete.
    std::unique_ptr<Tango::CommandInfoList> commands(mp.command_list_query());
    int refused = 0;
    for (Tango::CommandInfo& info : *commands) {
        // rfind with position 0 can match only at the start, so this passes over each command
        // whose name does not begin with Sim.
        if (info.cmd_name.rfind("Sim", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(info.cmd_name);
        Tango::DeviceData argument;
        // Each command gets an argument of the type it declares, so that the refusal comes from
        // the switched-off fault commands and not from a wrong type.
        if (info.in_type == Tango::DEV_LONG) {
            argument << Tango::DevLong(60000);
        } else if (info.in_type == Tango::DEV_STRING) {
            std::string target = "Camera001/Name";
            argument << target;
        }
        try {
            mp.command_inout(info.cmd_name, argument);
            ADD_FAILURE() << "carried out";
        } catch (const Tango::DevFailed& e) {
            EXPECT_EQ(failureReason(e), "SIM_FaultCommandsOff");
            ++refused;
        }
    }
    // The count keeps the test from passing when the loop finds no Sim command at all.
    EXPECT_EQ(refused, 8); // SimFailRead ... SimHoldEvents, SimResetCounters
    Tango::DeviceProxy camera1(address(sim, "Camera001").c_str());
    // Shows that nothing took effect. A hang of 60000 ms would outlast this timeout, and a fault
    // on Camera001/Name, the target sent above, would make the read fail.
    camera1.set_timeout_millis(10000);
    EXPECT_EQ(read<std::string>(camera1, "Name"), "Gate North");
    EXPECT_EQ(mp.state(), Tango::ON);
    EXPECT_FALSE(sim.logLines().filter("fault commands (Sim*) are off").isEmpty());
}

// SimClearFaults reaches the multiplexer while requests to it wait in a
// hang, and frees them at once rather than when the hang runs out.
TEST(SimProcess, ClearFaultsEndsALongHangWithRequestsInFlight) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    Tango::DeviceProxy mp(address(sim, "MPServer").c_str());
    const std::string url = address(sim, "MPServer");
    command(mp, "SimHang", Tango::DevLong(600000));
    // Two reads of the same attribute, as a panel's change monitor polls it,
    // and a write.
    auto inFlight = [&url](bool writing) {
        return std::async(std::launch::async, [url, writing] {
            Tango::DeviceProxy proxy(url.c_str());
            proxy.set_timeout_millis(120000);
            if (writing) {
                write(proxy, "NewCamID", std::string("C05"));
                return read<std::string>(proxy, "NewCamID");
            }
            return std::to_string(read<Tango::DevLong>(proxy, "SomethingChanged"));
        });
    };
    auto read1 = inFlight(false);
    auto read2 = inFlight(false);
    auto written = inFlight(true);
    // The status is answered even during the hang. The three requests are the two reads and the
    // write, whose task reads back only once the write has returned.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return mp.status().find("holding 3 requests") != std::string::npos; }, 60000))
        << mp.status();
    const auto cleared = Clock::now();
    EXPECT_NO_THROW(mp.command_inout("SimClearFaults"));
    const auto answered = Clock::now();
    // The hang was set to 600 s, so requests that end within 60 s were freed by the command and
    // did not wait it out.
    ASSERT_EQ(read1.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(read2.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(written.wait_for(60s), std::future_status::ready);
    const auto freed = Clock::now();
    // No Select was written in this fresh simulator, so the counter still stands at 0.
    EXPECT_EQ(read1.get(), "0");
    EXPECT_EQ(read2.get(), "0");
    EXPECT_EQ(written.get(), "C05");
    auto ms = [](Clock::duration d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("[ figures  ] SimClearFaults answered in %lld ms; the held requests ended %lld ms "
                "after it was sent\n",
                ms(answered - cleared), ms(freed - cleared));
    EXPECT_EQ(mp.state(), Tango::ON);
}

TEST(SimProcess, ServesAnInstallationWithoutDevices) {
    SimulatorProcess sim({}, EMPTY_TOPOLOGY);
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    EXPECT_TRUE(sim.readyLine().endsWith("(0 cameras, 0 servers)"))
        << sim.readyLine().toStdString();
    Tango::DeviceProxy mp(address(sim, "MPServer").c_str());
    EXPECT_EQ(read<Tango::DevLong>(mp, "NumCameras"), 0);
    EXPECT_EQ(read<Tango::DevLong>(mp, "NumServers"), 0);
}

// Without a database the simulator pushes no events (a subscribed client of
// a database-less cppTango 9.3.4 server crashes when the server restarts),
// and says so when a client subscribes instead of delivering one event and
// then nothing. Reading the counter, as the panel does, works.
TEST(SimProcess, EventSubscriptionWithoutADatabaseIsRefusedClearly) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    bool ok = false;
    const QString out = sim.runClient(R"(
try:
    mp.subscribe_event('SomethingChanged', tango.EventType.CHANGE_EVENT, lambda event: None)
    print('subscribed')
except tango.DevFailed as e:
    print(e.args[0].reason)
    print(e.args[0].desc)
print(mp.SomethingChanged))",
                                      &ok);
    ASSERT_TRUE(ok) << out.toStdString();
    const QStringList lines = out.split('\n');
    // One line each for the reason, the description and the counter, so the description has to fit
    // on a single line.
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    EXPECT_EQ(lines[0], "SIM_NoEventsWithoutDatabase");
    EXPECT_TRUE(lines[1].startsWith("vidmux-sim pushes no events without a TANGO database"))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("read somethingchanged about once a second instead"))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], "0");
}

TEST(SimProcess, EndsCleanlyOnSigtermWithAClientConnected) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    Tango::DeviceProxy mp(address(sim, "MPServer").c_str());
    read<Tango::DevLong>(mp, "NumCameras"); // a client connection is open
    const auto before = Clock::now();
    EXPECT_EQ(sim.stop(), 0) << sim.logLines().join('\n').toStdString();
    std::printf(
        "[ figures  ] exit %lld ms after SIGTERM\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count()));
}

// A killed server that had a client connected can be started again on the
// port the system first chose for it, at once.
TEST(SimProcess, KilledWithAClientConnectedRestartsOnTheSamePort) {
    SimulatorProcess sim; // port 0: the system chooses, restarts reuse it
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    const int port = sim.port();
    Tango::DeviceProxy mp(address(sim, "MPServer").c_str());
    read<Tango::DevLong>(mp, "NumCameras"); // a client connection is open
    sim.kill();
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    EXPECT_EQ(sim.port(), port);
}

// One row of the table below. The field what becomes part of the test's name, so it has to be
// unique and use only letters, digits and underscores. An empty err matches any output, since find
// of an empty string returns 0.
struct Invocation {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* err; // part of stderr
};

class SimCommandLine : public testing::TestWithParam<Invocation> {};

TEST_P(SimCommandLine, ExitsWithStatusAndMessage) {
    const Invocation& inv = GetParam();
    Child child(VIDMUX_SIM, inv.args);
    EXPECT_EQ(child.waitExit(Clock::now() + 20s), inv.status) << child.err;
    EXPECT_NE(child.err.find(inv.err), std::string::npos) << child.err;
}

// A command line that is refused ends with status 2 and names the offending option or value on
// stderr; only help and version end with 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SimCommandLine,
    testing::Values(
        Invocation{"help", {"--help"}, 0, ""}, Invocation{"version", {"--version"}, 0, ""},
        Invocation{"bad_file", {"--topology", BAD_TOPOLOGY}, 2, "bad.toml:4:9: 'input' must be"},
        Invocation{"missing_file",
                   {"--topology", "/nonexistent.toml"},
                   2,
                   "/nonexistent.toml: cannot open"},
        Invocation{"unknown_option", {"--colour"}, 2, "--colour"},
        Invocation{"context_with_slash", {"--context", "ZELB/X"}, 2, "--context must be"},
        Invocation{"server_with_blank", {"--server", "VID MUX"}, 2, "--server must be"},
        Invocation{
            "host_with_options", {"--host", "127.0.0.1 -ORBtraceLevel 40"}, 2, "--host must be"},
        Invocation{"port_out_of_range", {"--port", "70000"}, 2, "--port"},
        Invocation{"fault_commands_neither_auto_on_nor_off",
                   {"--fault-commands", "yes"},
                   2,
                   "--fault-commands"},
        Invocation{"fail_read_no_device",
                   {"--fail-read", "Camera021/Name"},
                   2,
                   "no such device: Camera021"},
        Invocation{"generate_one_number", {"--generate", "5"}, 2, "--generate"},
        Invocation{"instance_with_slash", {"lab/1"}, 2, "INSTANCE must be"},
        Invocation{"instance_and_database", {"lab", "--database", "lab"}, 2, "given twice"}),
    [](const testing::TestParamInfo<Invocation>& info) { return info.param.what; });

// TANGO's Starter runs a registered server as EXECUTABLE INSTANCE: the
// positional instance serves through the database just as --database does,
// here one that does not answer, with every other option kept.
TEST(SimCommandLineInstance, PositionalInstanceIsTheDatabaseInstance) {
    const char* saved = std::getenv("TANGO_HOST");
    // Copied, because setenv may invalidate the text that getenv points to. Afterwards saved
    // serves only to tell whether the variable was set.
    const std::string before = saved ? saved : "";
    setenv("TANGO_HOST", "127.0.0.1:1", 1);
    // Both children are started after the variable is set, since they inherit the environment at
    // the fork, and they run side by side.
    Child positional(VIDMUX_SIM, {"lab", "--context", "TRIAL"});
    Child option(VIDMUX_SIM, {"--database", "lab", "--context", "TRIAL"});
    const int positionalStatus = positional.waitExit(Clock::now() + 60s);
    const int optionStatus = option.waitExit(Clock::now() + 60s);
    if (saved) {
        setenv("TANGO_HOST", before.c_str(), 1);
    } else {
        unsetenv("TANGO_HOST");
    }
    EXPECT_NE(optionStatus, 0) << option.err;
    // Status 2 is that of a refused command line. Another failure shows that the options were
    // accepted and that the start failed later, at the database.
    EXPECT_NE(optionStatus, 2) << option.err;
    EXPECT_EQ(positionalStatus, optionStatus) << positional.err;
    EXPECT_NE(option.err.find("TANGO database"), std::string::npos) << option.err;
    EXPECT_EQ(positional.err, option.err);
}

TEST(SimCommandLineGenerate, PrintsAValidTopology) {
    Child child(VIDMUX_SIM, {"--generate", "1000", "100"});
    ASSERT_EQ(child.waitExit(Clock::now() + 20s), 0) << child.err;
    // waitExit has read the output to its end, so the parser gets the whole generated text: 1000
    // cameras and 100 servers, in the order of the arguments.
    vidmux::Topology t = vidmux::parseTopology(child.out, "generated");
    EXPECT_EQ(t.cameras.size(), 1000u);
    EXPECT_EQ(t.servers.size(), 100u);
}

} // namespace
