// Times whole processes side by side: each round runs every command once,
// in an order that rotates from round to round, so that all of them see the
// same machine load; per command it prints the medians of wall time,
// processor time (user + system) and minor page faults, from the kernel's
// accounting of the child (wait4), with no shell in between.
//
//   interleave [-n RUNS] [-w WARMUP] [-i INPUT] [-r RAW.tsv] -- NAME [VAR=VALUE...] CMD ARGS... [-- ...]...
//
// VAR=VALUE words before a command set its environment (LD_PRELOAD= runs
// it without what the rest preload).
// Standard input of every run is INPUT (default /dev/null), standard
// output and error go to /dev/null. Each command first runs WARMUP times
// (default 2) unmeasured; one that does not end with the status of its
// first run stops the measurement. RAW gets one line per measured run:
// name, round, wall ms, cpu ms, minor faults.
// Output, one line per command:
//   NAME  runs N  wall_ms MEDIAN  cpu_ms MEDIAN  minflt MEDIAN  status S
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
    std::string name;
    std::vector<char*> argv;  // null-terminated
    int status = -1;
    std::vector<double> wall, cpu, faults;
};

struct Run {
    double wall_ms;
    double cpu_ms;
    double faults;
    int status;
};

double now_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

bool run_once(const Command& command, const char* input, Run* run)
{
    const double started = now_ms();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int in = ::open(input, O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
            ::_exit(126);
        char* const* argv = command.argv.data();
        for (; *argv != nullptr && std::strchr(*argv, '=') != nullptr; ++argv)
            ::putenv(*argv);
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return false;
    run->wall_ms = now_ms() - started;
    run->cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    run->faults = static_cast<double>(usage.ru_minflt);
    run->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool parse(int argc, char** argv, int* runs, int* warmup, const char** input, const char** raw,
           std::vector<Command>* commands)
{
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc)
            return false;
        if (std::strcmp(argv[i], "-n") == 0)
            *runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "-w") == 0)
            *warmup = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "-i") == 0)
            *input = argv[i + 1];
        else if (std::strcmp(argv[i], "-r") == 0)
            *raw = argv[i + 1];
        else
            return false;
    }
    while (i < argc) {
        ++i;  // the "--"
        if (i + 1 >= argc)
            return false;
        Command command;
        command.name = argv[i++];
        for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
            command.argv.push_back(argv[i]);
        command.argv.push_back(nullptr);
        commands->push_back(std::move(command));
    }
    return !commands->empty() && *runs > 0 && *warmup >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 40, warmup = 2;
    const char* input = "/dev/null";
    const char* raw_path = nullptr;
    std::vector<Command> commands;
    if (!parse(argc, argv, &runs, &warmup, &input, &raw_path, &commands)) {
        std::fprintf(stderr, "usage: interleave [-n RUNS] [-w WARMUP] [-i INPUT] [-r RAW.tsv] -- NAME [VAR=VALUE...] "
                             "CMD ARGS... [-- ...]...\n");
        return 2;
    }
    FILE* raw = raw_path != nullptr ? std::fopen(raw_path, "w") : nullptr;
    const size_t count = commands.size();
    for (int round = -warmup; round < runs; ++round) {
        for (size_t k = 0; k < count; ++k) {
            Command& command = commands[(static_cast<size_t>(round + warmup) + k) % count];
            Run run{};
            if (!run_once(command, input, &run)) {
                std::perror("interleave");
                return 1;
            }
            if (command.status < 0)
                command.status = run.status;
            if (run.status != command.status) {
                std::fprintf(stderr, "interleave: %s ended with status %d, first %d\n", command.name.c_str(),
                             run.status, command.status);
                return 1;
            }
            if (round < 0)
                continue;
            command.wall.push_back(run.wall_ms);
            command.cpu.push_back(run.cpu_ms);
            command.faults.push_back(run.faults);
            if (raw != nullptr)
                std::fprintf(raw, "%s\t%d\t%.3f\t%.3f\t%.0f\n", command.name.c_str(), round, run.wall_ms, run.cpu_ms,
                             run.faults);
        }
    }
    if (raw != nullptr)
        std::fclose(raw);
    for (const Command& command : commands)
        std::printf("%-24s runs %d  wall_ms %8.3f  cpu_ms %8.3f  minflt %6.0f  status %d\n", command.name.c_str(),
                    runs, median(command.wall), median(command.cpu), median(command.faults), command.status);
    return 0;
}
