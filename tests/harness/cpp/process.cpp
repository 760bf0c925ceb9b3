// Child processes of the harness: one-shot programs and the long-running server scripts.
#include "harness.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velomir_harness {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("harness: " + what); }

// Drops descriptors that were opened elsewhere in the test process without close-on-exec; a server
// child would otherwise hold them open for its whole life.
void close_from(int first) {
#ifdef SYS_close_range
    // Fails on kernels without the call; the loop below then covers descriptors up to 4095.
    if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
    for (int fd = first; fd < 4096; ++fd) ::close(fd);
}

// Has no destructor: whoever creates a Pipe closes both ends. Setting O_CLOEXEC at creation leaves
// no gap in which a fork on another thread could inherit a write end and keep the reader from
// seeing end of stream.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
        r = fds[0];
        w = fds[1];
    }
};

// The pointers refer to argv's strings, which must outlive the result.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// fork + exec with the given fds as 0, 1, 2; only async-signal-safe calls in the child.
int spawn(const std::vector<std::string>& argv, int in, int out, int err) {
    // Built before the fork, because allocating memory in the child could block on a lock that
    // another thread held.
    auto args = c_argv(argv);
    pid_t pid = fork();
    if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // dup2 clears FD_CLOEXEC on the copies; the originals close on exec
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        close_from(3);
        // The signal mask survives exec, so signals blocked in the calling thread would stay
        // blocked in the new program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Writes to a pipe whose reader may be gone without dying of SIGPIPE (the test process keeps its own handler).
ssize_t write_no_sigpipe(int fd, const char* data, size_t n) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t w = ::write(fd, data, n);
    // The failed write left SIGPIPE pending for this thread. It is taken off here with a zero
    // time-out; otherwise restoring the mask would deliver it.
    if (w < 0 && errno == EPIPE) {
        timespec zero{};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return w;
}

// A child killed by SIGKILL (9) gives 137.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits for pid until the deadline; kills it then.
int reap(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return decode_status(status);
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return decode_status(status);
        }
        std::this_thread::sleep_for(5ms);
    }
}


// The servers run as other users (dovecot, nobody): every folder above theirs must let them pass.
bool traversable_by_all(std::string path) {
    while (!path.empty()) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        auto slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        path.resize(slash);
    }
    return true;
}

bool keep_files() {
    const char* keep = std::getenv("VELOMIR_HARNESS_KEEP");
    return keep && *keep && std::string_view(keep) != "0";
}

// Sets up the shared folder and the CA once. The holder's ready line names the CA file, so the CA
// can only be read after the holder has started.
struct Registry {
    std::string root;
    std::unique_ptr<ScriptProcess> holder;
    TestCa ca;

    Registry() {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp && traversable_by_all(tmp) ? tmp : "/tmp";
        std::string tmpl = base + "/velomir-harness-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) fail("mkdtemp: " + std::string(std::strerror(errno)));
        root = buf.data();
        chmod(root.c_str(), 0755);  // the servers' own users must traverse it
        std::vector<std::string> args{"hold", root};
        if (keep_files()) args.push_back("--keep");
        holder = std::make_unique<ScriptProcess>("harness_common.py", args);
        ca.dir = root + "/ca";
        ca.ca_pem_path = holder->info().at("ca").get<std::string>();
        ca.ca_pem = read_file(ca.ca_pem_path);
    }
    ~Registry() { holder->stop(); }
};

// A static object whose constructor uses the registry is finished after it and therefore destroyed
// before it, so its script stops before the holder does.
Registry& registry() {
    static Registry r;
    return r;
}

std::atomic<int> dir_counter{0};

}  // namespace

// A file that cannot be opened gives an empty string, not an error, so callers can poll for files
// that do not exist yet.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string python3() {
    // another python3 may come first on PATH without the modules the scripts need
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

std::string harness_script(const std::string& name) { return std::string(VELOMIR_HARNESS_DIR) + "/" + name; }

const std::string& harness_root() { return registry().root; }
const TestCa& test_ca() { return registry().ca; }

// Serves all three pipes from one poll loop. Writing the whole input first could deadlock: the
// child may block on a full output pipe while this side blocks on its stdin.
RunResult run(const std::vector<std::string>& argv, std::string_view input, Millis limit) {
    Pipe in, out, err;
    pid_t pid = spawn(argv, in.r, out.w, err.w);
    ::close(in.r);
    ::close(out.w);
    ::close(err.w);
    // POLLOUT promises room for some bytes only; a blocking write of a large rest would hang here
    // past the limit.
    fcntl(in.w, F_SETFL, O_NONBLOCK);
    RunResult result;
    size_t written = 0;
    if (input.empty()) {
        ::close(in.w);
        in.w = -1;
    }
    auto deadline = Clock::now() + limit;
    bool timed_out = false;
    while (out.r >= 0 || err.r >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out.r >= 0) fds[n++] = {out.r, POLLIN, 0};
        if (err.r >= 0) fds[n++] = {err.r, POLLIN, 0};
        if (in.w >= 0) fds[n++] = {in.w, POLLOUT, 0};
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        // After an interruption the revents are still zero, so the loop below skips every entry
        // and the time left is computed again.
        if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in.w) {
                ssize_t w = write_no_sigpipe(in.w, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // The child no longer reads its input. Counting the rest as written closes the
                // pipe, while its output is still collected.
                if (w < 0 && errno != EAGAIN) written = input.size();
                if (written == input.size()) {
                    ::close(in.w);
                    in.w = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            std::string& sink = fds[i].fd == out.r ? result.out : result.err;
            if (r > 0) {
                sink.append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                int& fd = fds[i].fd == out.r ? out.r : err.r;
                ::close(fd);
                fd = -1;
            }
        }
    }
    for (int fd : {in.w, out.r, err.r})
        if (fd >= 0) ::close(fd);
    if (timed_out) kill(pid, SIGKILL);
    // A child may close its outputs before it exits, so this wait has its own limit, counted from
    // here. After a kill one second is enough.
    result.status = reap(pid, Clock::now() + (timed_out ? 1s : limit));
    if (timed_out) result.err += "\n[harness: killed after the time limit]";
    return result;
}

// Starts the script and blocks until its first full line has arrived. With counter 3,
// "fake_imap.py" gets the folder "fake_imap-3" under the root and its errors go to
// "fake_imap-3.stderr" beside it.
ScriptProcess::ScriptProcess(const std::string& script, std::vector<std::string> args, Millis limit) {
    // The holder is started inside the Registry constructor. It takes the root from its arguments,
    // because harness_root() would enter the static's initialization a second time.
    bool is_holder = !args.empty() && args[0] == "hold";
    std::string base = is_holder ? args[1] : harness_root();
    std::string tag = script.substr(0, script.find('.'));
    int n = dir_counter.fetch_add(1);
    dir_ = is_holder ? base : base + "/" + tag + "-" + std::to_string(n);
    std::string err_path = is_holder ? base + "/holder.stderr" : dir_ + ".stderr";
    if (!is_holder) {
        args.insert(args.begin(), {"--dir", dir_});
        if (!keep_files()) args.push_back("--remove-dir");
    }
    std::vector<std::string> argv{python3(), "-B", harness_script(script)};
    argv.insert(argv.end(), args.begin(), args.end());

    Pipe in, out;
    // A file rather than a pipe: nobody reads stderr while the server runs, and a full pipe would
    // block it.
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) fail("cannot create " + err_path);
    pid_ = spawn(argv, in.r, out.w, err);
    ::close(in.r);
    ::close(out.w);
    ::close(err);
    // Stays open for the script's lifetime. The kernel closes it if the test process dies, and the
    // script sees end of input.
    stdin_fd_ = in.w;

    std::string line;
    auto deadline = Clock::now() + limit;
    bool ended = false;
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{out.r, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
        // A time-out or an interruption leaves revents at zero; the next round then checks the
        // deadline.
        if (!p.revents) continue;
        char buf[4096];
        ssize_t r = ::read(out.r, buf, sizeof buf);
        if (r > 0) {
            line.append(buf, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            ended = true;
            break;
        }
    }
    ::close(out.r);  // the scripts print nothing after the ready line
    if (line.find('\n') == std::string::npos) {
        // The destructor does not run when a constructor throws, so the child must be stopped
        // here. Stopping it first also completes the error file before it is read.
        stop();
        fail(script + (ended ? " ended before it was ready: " : " was not ready in time: ") + read_file(err_path));
    }
    try {
        info_ = nlohmann::json::parse(line.substr(0, line.find('\n')));
    } catch (const std::exception& e) {
        stop();
        fail(script + " printed an unreadable ready line: " + line);
    }
}

ScriptProcess::~ScriptProcess() { stop(); }

// Can be called again: both members are reset to -1 once handled. A script that has not ended
// after 15 s is killed.
void ScriptProcess::stop() {
    begin_stop();
    if (pid_ > 0) {
        reap(pid_, Clock::now() + 15s);
        pid_ = -1;
    }
}

// Does not wait. Calling it on several scripts before the first stop() makes their shutdown times
// overlap instead of adding up. A script that is already gone only makes the write fail.
void ScriptProcess::begin_stop() {
    if (stdin_fd_ >= 0) {
        write_no_sigpipe(stdin_fd_, "now\n", 4);
        ::close(stdin_fd_);
        stdin_fd_ = -1;
    }
}

}  // namespace velomir_harness
