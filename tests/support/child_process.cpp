/*
 * Runs a program as a child process whose standard input, output and error are pipes, started in a
 * given folder with extra environment entries. Type feeds the input. WaitForOut and WaitForErr
 * call Drain, which appends whatever arrives to out_ and err_, until the wanted text appears or
 * time runs out. Wait closes the input, reaps the child and drains both pipes to their end; the
 * destructor kills any child that Wait has not reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace vesk::test {

namespace {

// Leaves fd at -1, so a later call or the destructor never closes the same descriptor twice.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::string& folder,
                           const std::vector<std::string>& environment) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the executed program. dup2 onto 0, 1 and 2 makes copies
  // without that flag, so only those copies survive exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // As a terminal starts a program: default signal actions, none blocked.
    for (int signal : {SIGINT, SIGHUP, SIGPIPE, SIGTERM}) std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // A blocked-signal mask survives exec, so it is emptied here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // Exit codes 126 and 127 mark a failed chdir and a failed execv.
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    for (const std::string& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
  CloseFd(in_);
  CloseFd(outFd_);
  CloseFd(errFd_);
  // status_ is set only by Wait once the child is reaped. Otherwise the child is killed and reaped
  // here.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void ChildProcess::Type(const std::string& text) {
  // After a failed write the input is closed, so later calls write nothing.
  if (in_ >= 0 && ::write(in_, text.data(), text.size()) < 0) CloseFd(in_);
}

bool ChildProcess::WaitForOut(const std::string& text, std::chrono::milliseconds limit) {
  return WaitFor(text, out_, limit);
}

bool ChildProcess::WaitForErr(const std::string& text, std::chrono::milliseconds limit) {
  return WaitFor(text, err_, limit);
}

bool ChildProcess::WaitFor(const std::string& text, const std::string& in,
                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (in.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Drain returns false only once both pipes are closed. No more output can come, so the last
    // search decides.
    if (!Drain(std::chrono::milliseconds(50))) return in.find(text) != std::string::npos;
  }
  return true;
}

void ChildProcess::CloseOut() { CloseFd(outFd_); }

void ChildProcess::Signal(int signal) { ::kill(pid_, signal); }

bool ChildProcess::Drain(std::chrono::milliseconds slice) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  // A timeout or a poll error still returns true, so WaitFor and Wait keep looping until their
  // deadline.
  if (::poll(fds, 2, static_cast<int>(slice.count())) <= 0) return true;
  std::string* targets[2] = {&out_, &err_};
  int* descriptors[2] = {&outFd_, &errFd_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[65536];
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      targets[i]->append(buffer, static_cast<size_t>(n));
    } else {
      // End of file or a read error closes that pipe. poll ignores the -1 left in its entry.
      CloseFd(*descriptors[i]);
    }
  }
  return true;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  // Closing the input first gives a child that reads it an end of file.
  CloseFd(in_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    // Draining while polling keeps a child that writes a lot from blocking on a full pipe.
    Drain(std::chrono::milliseconds(50));
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      // After the exit, output still in the pipes is read until both are closed.
      while (Drain(std::chrono::milliseconds(10)) && (outFd_ >= 0 || errFd_ >= 0)) {
      }
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  // Empty if the deadline passed first; otherwise it holds the raw waitpid status.
  return status_;
}

std::vector<std::string> OwnHome(const std::string& folder) {
  return {"HOME=" + folder + "/home", "XDG_STATE_HOME=" + folder + "/state"};
}

std::string OwnHomeForShell(const std::string& folder) {
  return "HOME='" + folder + "/home' XDG_STATE_HOME='" + folder + "/state' ";
}

}  // namespace vesk::test
