// Child processes for tests: the console program and the boot loader
// emulator, run as a user would run them.
#ifndef TORVI_TEST_PROCESS_H
#define TORVI_TEST_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;              // exit status, or -1 when ended by a signal
    double seconds = 0;           // wall time from start to exit
    double processorSeconds = 0;  // user and system time of the child
    long maxResidentKb = 0;       // the child's peak resident memory
};

// A started child with pipes on its standard input, output and error.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // With `asOrdinaryUser`, a test run as root starts the child as the
    // user nobody, for whom permissions hold as for any user.
    bool Start(const std::vector<std::string>& argv, const std::string& workDir,
               bool asOrdinaryUser = false);
    // The same with standard output on a pseudo-terminal of the test's own,
    // raw, as a program sees a terminal; the output is read as from a pipe.
    bool StartOnTerminal(const std::vector<std::string>& argv, const std::string& workDir);
    void WriteInput(const std::string& bytes);
    void CloseInput();
    // Closes the read end of the child's standard output, as a reader that
    // goes away does (`| head -c 1`): its next write fails with EPIPE.
    void CloseOutput();
    // Blocks until a whole line has arrived on standard output (returned
    // without its line feed), or the output ends (returns what came).
    std::string ReadOutputLine();
    bool HasExited();
    pid_t Pid() const { return m_Pid; }
    // Waits up to `seconds` for the child to end by itself, which it shows by
    // closing its standard output; its output meanwhile is kept.
    bool WaitForExit(double seconds);
    // False when the child is gone or cannot be signalled.
    bool Signal(int signal);
    // Signals the child and waits until the kernel has handed it the signal,
    // so that a second signal of the same kind is not merged with the first.
    bool SignalTaken(int signal);
    // Waits for the exit, collecting the rest of the output.
    ProcessResult Wait();
    // Waits for the exit without reading standard output meanwhile, as a
    // reader that never reads (what the child writes to standard error
    // must fit its pipe); then collects both.
    ProcessResult WaitUnread();

private:
    // `out`: the parent's end and the child's of its standard output.
    bool Launch(const std::vector<std::string>& argv, const std::string& workDir,
                bool asOrdinaryUser, int out[2]);
    void Reaped(int status, const struct rusage& usage);

    pid_t m_Pid = -1;
    int m_In = -1, m_Out = -1, m_Err = -1;
    std::string m_OutSoFar;
    double m_Started = 0;
    int m_Status = -1;
    bool m_Reaped = false;
    double m_ProcessorSeconds = 0;
    long m_MaxResidentKb = 0;
};

// Another program that holds a device open without its lock, as a terminal
// program or ModemManager may: cat, with the device on its descriptor 3,
// copying its standard input until that ends (at the destruction).
class OtherReader {
public:
    explicit OtherReader(const std::string& device)
    {
        m_Started = m_Child.Start(
            {"/bin/sh", "-c", "exec 3<>\"$1\" && echo $$ && exec cat", "sh", device}, "/");
        if (!m_Started)
            return;
        std::string pid = m_Child.ReadOutputLine();
        if (pid.empty())
            return;
        // The line comes back once cat runs.
        m_Child.WriteInput("running\n");
        if (m_Child.ReadOutputLine() == "running")
            m_Named = "cat (process " + pid + ")";
    }
    ~OtherReader()
    {
        if (m_Started)
            m_Child.Wait();
    }
    OtherReader(const OtherReader&) = delete;
    OtherReader& operator=(const OtherReader&) = delete;

    // As a reason line names it; empty when it does not hold the device.
    const std::string& Named() const { return m_Named; }

private:
    ChildProcess m_Child;
    bool m_Started = false;
    std::string m_Named;
};

// The children of this process that still run its own program, zombies
// included: forks that have not executed another, such as a station's
// workers (the emulators and programs the tests start execute theirs).
std::vector<pid_t> ForkedChildren();

// A variable of the environment that the programs a test starts meanwhile
// inherit: the suite's knobs, such as TORVI_TEST_RUN_BOUND, which only
// shorten a program's bounds. Gone again with the object.
class TestVariable {
public:
    TestVariable(const char* name, const char* value) : m_Name(name) { setenv(name, value, 1); }
    ~TestVariable() { unsetenv(m_Name); }
    TestVariable(const TestVariable&) = delete;
    TestVariable& operator=(const TestVariable&) = delete;

private:
    const char* m_Name;
};

// Runs to the end with `input` on standard input, which then ends.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::string& input = std::string());

#endif
