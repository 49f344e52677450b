// ludrix-standin: the stand-in read service as a program, for the demo and
// the end-to-end runs. Serves on loopback until SIGINT or SIGTERM.
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "standin/standin.h"

namespace {

void usage() {
  std::fprintf(
      stderr,
      "usage: ludrix-standin [--port N] [--seed N] [--served-days N] [--host "
      "127.0.0.1|::1|localhost]\n"
      "                      [--apps N] [--metrics N] [--days N] [--tls-cert PEM --tls-key PEM]\n");
}

bool read_number(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ludrix::standin::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const char* value = argv[++i];
    long n = 0;
    if (arg == "--port" && read_number(value, 0, 65535, n)) {
      options.port = static_cast<int>(n);
    } else if (arg == "--seed" && read_number(value, 0, 4294967295L, n)) {
      options.seed = static_cast<unsigned>(n);
    } else if (arg == "--served-days" && read_number(value, 1, 3650, n)) {
      options.served_days = static_cast<int>(n);
    } else if (arg == "--apps" && read_number(value, 1, 1000, n)) {
      options.apps = static_cast<int>(n);
    } else if (arg == "--metrics" && read_number(value, 1, 1000, n)) {
      options.metrics = static_cast<int>(n);
    } else if (arg == "--days" && read_number(value, 1, 3650, n)) {
      options.days = static_cast<int>(n);
    } else if (arg == "--host") {
      options.host = value;
    } else if (arg == "--tls-cert") {
      options.tls_cert_file = value;
    } else if (arg == "--tls-key") {
      options.tls_key_file = value;
    } else {
      usage();
      return 2;
    }
  }

  // Block the stop signals before any thread starts so that every thread
  // inherits the mask and only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ludrix::standin::Server server(options);
  if (!server.start()) {
    std::fprintf(stderr,
                 "ludrix-standin: cannot listen on %s port %d (loopback hosts only; a certificate "
                 "and key, if given, must load)\n",
                 options.host.c_str(), options.port);
    return 1;
  }
  std::printf("ludrix-standin listening on %s\n", server.origin().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  return 0;
}
