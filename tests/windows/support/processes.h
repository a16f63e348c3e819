// Starting a program from a test, the one way every Windows test program and the bundle's driver
// start one: a description of the start (Launch), start() for a caller that needs the live
// process, and run() for one that needs only how it ended. Header-only: the bundle's driver
// includes it without linking the support library, whose GoogleTest listener it must not carry.
//
// By default a program started here runs in a job object that ends with it (KILL_ON_JOB_CLOSE),
// so a program that hangs past its time limit is stopped with everything it started, and nothing
// it leaves running outlives its caller. It inherits no handle but its standard ones and those
// listed (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), and unless its output is inherited, its standard
// input is the null device: a program that reads it ends at once instead of waiting on a console
// nobody types into. (Not "process.h": that is the C runtime's, which the threads header includes.)
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "text.h"
#include "win32/unique_handle.h"
#include "wine.h"

namespace zor::test {

// The program's own owner of a HANDLE; it holds no logic under test.
using Handle = win32::UniqueHandle;

struct Pipe {
    Handle read;
    Handle write;
};

// An anonymous pipe; `inheritWrite` makes only the write end inheritable, so a child can get it
// as a standard handle while the reader's end stays in this process.
inline Pipe makePipe(bool inheritWrite) {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritWrite ? TRUE : FALSE};
    if (!CreatePipe(&r, &w, &sa, 1 << 16)) {
        return {};
    }
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    return {Handle(r), Handle(w)};
}

// Reads a pipe to its end on a thread of its own, so a writer never blocks on a full pipe.
class PipeReader {
public:
    explicit PipeReader(HANDLE readEnd)
        : thread_([this, readEnd] {
              char buffer[4096];
              DWORD n = 0;
              while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                  data_.append(buffer, n);
              }
          }) {}
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Waits for the writers to be gone and returns everything they wrote.
    std::string finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return data_;
    }

private:
    std::string data_;
    std::thread thread_;
};

// How many starts of a program startProgram retried under Wine, in this test program.
inline std::atomic<unsigned> wineStartRetries{0};

// CreateProcessW for a program a test starts itself (never for what the launcher under test
// starts: that is the behaviour checked). Under Wine a start can fail with ERROR_INTERNAL_ERROR:
// Wine's loader ended the new process before its start-up finished, so nothing of the program ran
// and its answer is not in question. Only that failure, and only under Wine, is tried again, at
// most twice and a second apart; each retry is said on standard output, as "retried under Wine:",
// and counted, so that a run that needed one says so. Every other failure, and every failure on
// Windows, is returned at once with GetLastError() as the call left it.
inline BOOL startProgram(const std::wstring& program, const std::wstring& commandLine, BOOL inherit, DWORD flags,
                         void* environment, const wchar_t* currentDirectory, STARTUPINFOW* startup,
                         PROCESS_INFORMATION* process) {
    constexpr unsigned kRetries = 2;
    for (unsigned attempt = 0;; ++attempt) {
        // CreateProcessW may write into the command line it is given.
        std::wstring line = commandLine;
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit, flags, environment,
                           currentDirectory, startup, process)) {
            return TRUE;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || !underWine() || attempt == kRetries) {
            SetLastError(error);
            return FALSE;
        }
        ++wineStartRetries;
        std::printf(
            "retried under Wine: starting %s failed with error %lu (Wine ended the new process before its "
            "start-up finished); trying again, %u of %u\n",
            toUtf8(program).c_str(), error, attempt + 1, kRetries);
        std::fflush(stdout);
        Sleep(1000);
    }
}

// Where a started program's standard output and standard error go.
enum class Output {
    Inherited,  // where this process's go (standard input too): its console, or what it inherited
    Pipes,      // each through a pipe of its own, into Finished::out and Finished::err
    OnePipe,    // both through one pipe, into Finished::out, in the order written
    File,       // both into Launch::outputFile, made anew
};

// Which of this process's handles the program inherits.
enum class Inherit {
    Listed,  // its standard handles and Launch::inherited, no other
    All,     // every inheritable handle this process has, as CreateProcessW gives them
    None,    // none at all
};

// One start of a program.
struct Launch {
    std::wstring program{};                // an absolute path: never searched for
    std::wstring commandLine{};            // exactly what the program gets, its own name first
    std::wstring currentDirectory{};       // empty: this process's
    const wchar_t* environment = nullptr;  // a Unicode block ("A=1\0B=2\0\0"); null: this process's
    Output output = Output::Inherited;
    std::wstring outputFile{};  // with Output::File
    // Standard handles of the caller's own, each in place of what `output` gives that stream
    // (standard input: the null device); a null handle or INVALID_HANDLE_VALUE is handed over as it
    // is. Not with Output::Inherited.
    std::optional<HANDLE> input{};
    std::optional<HANDLE> out{};
    std::optional<HANDLE> err{};
    DWORD flags = 0;  // creation flags beyond those the start needs: CREATE_NO_WINDOW, say
    Inherit inherit = Inherit::Listed;
    std::vector<HANDLE> inherited{};  // with Inherit::Listed, inheritable handles beyond the standard ones
    DWORD limitMs = INFINITE;         // how long it may run from its start; finish() stops it then
    bool job = true;                  // the program and what it starts in a job that ends with it
};

// What could not be done to start a program.
enum class StartStep { None, OutputFile, Input, Pipes, HandleList, Create };

// How a started program ended.
struct Finished {
    bool started = false;
    StartStep failedStep = StartStep::None;
    DWORD startError = 0;   // GetLastError() right after the step that failed
    DWORD jobError = 0;     // why the program runs outside the job it was to run in; 0 when it does not
    bool timedOut = false;  // stopped, with its job, at the time limit
    DWORD exitCode = 0;
    std::string out;     // with Output::Pipes and Output::OnePipe
    std::string err;     // with Output::Pipes
    double seconds = 0;  // from the start to the end (or to the stop)
    // How many processes its job held in all, the program's own included, when it ended: the
    // programs it started, those that ended before their own code ran too. 0 outside a job.
    DWORD jobProcesses = 0;
};

// The exit status of a program stopped at its time limit.
constexpr DWORD kStoppedExitCode = 1;

class Process;
inline Process start(const Launch& launch);

// A started program, or the failure to start it; owns its process, its job and the readers of
// its output.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&&) noexcept = default;
    Process& operator=(Process&&) noexcept = default;
    // A program in a job that was never waited for ends here, with what it started.
    ~Process() = default;

    [[nodiscard]] bool started() const { return result_.started; }
    [[nodiscard]] HANDLE handle() const { return process_.get(); }
    [[nodiscard]] const Finished& startResult() const { return result_; }

    // Waits for the program's end until its time limit; past it, stops the program with its job
    // (everything it started) or, outside a job, the program alone. Then its output.
    Finished finish() {
        if (!result_.started) {
            return result_;
        }
        const ULONGLONG ran = GetTickCount64() - start_;
        const DWORD left = limitMs_ == INFINITE ? INFINITE : ran >= limitMs_ ? 0 : static_cast<DWORD>(limitMs_ - ran);
        if (WaitForSingleObject(process_.get(), left) != WAIT_OBJECT_0) {
            result_.timedOut = true;
            if (job_.valid()) {
                TerminateJobObject(job_.get(), kStoppedExitCode);
            } else {
                TerminateProcess(process_.get(), kStoppedExitCode);
            }
            WaitForSingleObject(process_.get(), 10000);
        }
        GetExitCodeProcess(process_.get(), &result_.exitCode);
        result_.seconds = static_cast<double>(GetTickCount64() - start_) / 1000.0;
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (job_.valid() && QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                                      sizeof accounting, nullptr)) {
            result_.jobProcesses = accounting.TotalProcesses;
        }
        // Whatever the program left running ends here, so its pipes' readers end too.
        job_.reset();
        if (out_) {
            result_.out = out_->finish();
        }
        if (err_) {
            result_.err = err_->finish();
        }
        return result_;
    }

private:
    friend Process start(const Launch& launch);

    Finished result_;
    ULONGLONG start_ = 0;
    DWORD limitMs_ = INFINITE;
    Handle process_;
    // Destroyed in the reverse order: the job first, which ends what still runs in it, then the
    // readers, whose writers are gone with it, then the pipe ends they read from.
    Pipe outPipe_;
    Pipe errPipe_;
    std::unique_ptr<PipeReader> out_;
    std::unique_ptr<PipeReader> err_;
    Handle job_;
};

namespace detail {

// A job whose processes all end when its last handle closes; an invalid handle, with the error,
// when the system gives none.
inline Handle killOnCloseJob(DWORD& error) {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) {
        error = GetLastError();
        return job;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error = GetLastError();
        job.reset();
    }
    return job;
}

}  // namespace detail

// Starts the program as `launch` describes, returning it running (or why it did not start).
inline Process start(const Launch& launch) {
    Process p;
    Finished& r = p.result_;
    p.limitMs_ = launch.limitMs;
    const auto failed = [&r](StartStep step) {
        r.failedStep = step;
        r.startError = GetLastError();
    };

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle input;
    Handle file;
    const bool own = launch.output != Output::Inherited;
    if (own) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        if (launch.input) {
            startup.StartupInfo.hStdInput = *launch.input;
        } else {
            input.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!input.valid()) {
                failed(StartStep::Input);
                return p;
            }
            startup.StartupInfo.hStdInput = input.get();
        }
        HANDLE together = nullptr;
        if (launch.output == Output::File) {
            file.reset(CreateFileW(launch.outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file.valid()) {
                failed(StartStep::OutputFile);
                return p;
            }
            together = file.get();
        } else if (launch.output == Output::OnePipe && !(launch.out && launch.err)) {
            p.outPipe_ = makePipe(true);
            if (!p.outPipe_.read.valid()) {
                failed(StartStep::Pipes);
                return p;
            }
            together = p.outPipe_.write.get();
        }
        const auto stream = [&](const std::optional<HANDLE>& given, Pipe& pipe) -> std::optional<HANDLE> {
            if (given) {
                return *given;
            }
            if (together != nullptr) {
                return together;
            }
            pipe = makePipe(true);
            if (!pipe.read.valid()) {
                return std::nullopt;
            }
            return pipe.write.get();
        };
        const std::optional<HANDLE> out = stream(launch.out, p.outPipe_);
        const std::optional<HANDLE> err = out ? stream(launch.err, p.errPipe_) : std::nullopt;
        if (!out || !err) {
            failed(StartStep::Pipes);
            return p;
        }
        startup.StartupInfo.hStdOutput = *out;
        startup.StartupInfo.hStdError = *err;
    }

    // The handles it inherits, each once; a null or invalid standard handle is none to inherit.
    std::vector<HANDLE> listed;
    if (launch.inherit == Inherit::Listed) {
        std::vector<HANDLE> wanted = launch.inherited;
        if (own) {
            wanted.insert(wanted.end(), {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                                         startup.StartupInfo.hStdError});
        }
        for (const HANDLE h : wanted) {
            if (h != nullptr && h != INVALID_HANDLE_VALUE &&
                std::find(listed.begin(), listed.end(), h) == listed.end()) {
                listed.push_back(h);
            }
        }
    }
    std::vector<unsigned char> listBytes;
    auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(nullptr);
    if (!listed.empty()) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);  // fails by design: asks the size
        listBytes.resize(size);
        list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            failed(StartStep::HandleList);
            return p;
        }
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed.data(),
                                       listed.size() * sizeof(HANDLE), nullptr, nullptr)) {
            failed(StartStep::HandleList);
            DeleteProcThreadAttributeList(list);
            return p;
        }
        startup.lpAttributeList = list;
    }
    const BOOL inherit = launch.inherit == Inherit::All || !listed.empty() ? TRUE : FALSE;

    DWORD flags = launch.flags;
    if (launch.environment != nullptr) {
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    if (list != nullptr) {
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (launch.job) {
        p.job_ = detail::killOnCloseJob(r.jobError);
        // Suspended until it is in the job, so nothing it starts can be outside it.
        flags |= CREATE_SUSPENDED;
    }

    p.start_ = GetTickCount64();
    PROCESS_INFORMATION process{};
    const BOOL created = startProgram(
        launch.program, launch.commandLine, inherit, flags, const_cast<wchar_t*>(launch.environment),
        launch.currentDirectory.empty() ? nullptr : launch.currentDirectory.c_str(), &startup.StartupInfo, &process);
    if (!created) {
        failed(StartStep::Create);
    }
    if (list != nullptr) {
        DeleteProcThreadAttributeList(list);
    }
    if (!created) {
        return p;
    }
    r.started = true;
    p.process_.reset(process.hProcess);
    const Handle thread(process.hThread);
    if (p.job_.valid() && !AssignProcessToJobObject(p.job_.get(), p.process_.get())) {
        r.jobError = GetLastError();
        p.job_.reset();
    }
    if (launch.job) {
        ResumeThread(thread.get());
    }
    // Only the program holds the write ends now, so the readers end when it and its children do.
    if (p.outPipe_.read.valid()) {
        p.outPipe_.write.reset();
        p.out_ = std::make_unique<PipeReader>(p.outPipe_.read.get());
    }
    if (p.errPipe_.read.valid()) {
        p.errPipe_.write.reset();
        p.err_ = std::make_unique<PipeReader>(p.errPipe_.read.get());
    }
    return p;
}

// Starts the program and waits for its end within the launch's time limit.
inline Finished run(const Launch& launch) { return start(launch).finish(); }

}  // namespace zor::test
