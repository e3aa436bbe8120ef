// Running morvik-mpi from the tests that compare it with morvik -a.
#pragma once

#include <string>
#include <vector>

#include "tool/harness.h"

#ifdef MORVIK_MPI_BINARY
inline constexpr const char* MPI_BINARY = MORVIK_MPI_BINARY;
#else
inline constexpr const char* MPI_BINARY = "";  // not built: the tests skip
#endif

// morvik-mpi on ranks processes, through mpirun -q (which then adds no
// note of its own when the status is not 0).
inline RunResult run_mpi(const FakeUser& user, int ranks, const std::vector<std::string>& args,
                         const std::string& input = "")
{
    const std::vector<std::string> wrapper = {
        "/bin/sh", "-c", "shift; exec mpirun -q --oversubscribe -np " + std::to_string(ranks) + " " + MPI_BINARY + " \"$@\"",
        "sh"};
    return run_morvik_under(user, wrapper, args, input);
}

// What Open MPI needs to run here as root in a container, and the
// sanitizer build's view of its own memory kept to the end.
inline void allow_mpi(FakeUser* user)
{
    user->set_variable("OMPI_ALLOW_RUN_AS_ROOT", "1");
    user->set_variable("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1");
    user->set_variable("OMPI_MCA_btl_vader_single_copy_mechanism", "none");
    user->set_variable("OMPI_MCA_mca_base_component_disable_dlclose", "1");
#ifdef MORVIK_SOURCE_DIR
    user->set_variable("LSAN_OPTIONS", std::string("suppressions=") + MORVIK_SOURCE_DIR +
                                           "/tests/mpi/lsan.supp:fast_unwind_on_malloc=0:print_suppressions=0");
#endif
}
