// The MPI module tolvanek-mpi.so: Open MPI behind the communicator of
// cli/mpi/communicator.hpp. Loaded by tolvanek-batch only when an MPI
// launcher (mpirun, srun) started it.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "cli/mpi/communicator.hpp"

namespace tolvanek::mpi {
namespace {

class OpenMpi final : public Communicator {
 public:
  OpenMpi() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }
  ~OpenMpi() override {
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (finalized == 0) MPI_Finalize();
  }
  int Rank() const override { return rank_; }
  int Size() const override { return size_; }
  void Sum(int64_t* values, int count) override {
    MPI_Allreduce(MPI_IN_PLACE, values, count, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  }
  void Min(int64_t* values, int count) override {
    MPI_Allreduce(MPI_IN_PLACE, values, count, MPI_INT64_T, MPI_MIN, MPI_COMM_WORLD);
  }
  void Broadcast(std::string& bytes, int root) override {
    unsigned long long size = bytes.size();
    MPI_Bcast(&size, 1, MPI_UNSIGNED_LONG_LONG, root, MPI_COMM_WORLD);
    bytes.resize(static_cast<size_t>(size));
    // In pieces an int can count.
    for (size_t done = 0; done < bytes.size();) {
      const int piece = static_cast<int>(std::min<size_t>(bytes.size() - done, INT_MAX / 2));
      MPI_Bcast(bytes.data() + done, piece, MPI_CHAR, root, MPI_COMM_WORLD);
      done += static_cast<size_t>(piece);
    }
  }
  [[noreturn]] void Abort(int status) override {
    MPI_Abort(MPI_COMM_WORLD, status);
    std::_Exit(status);
  }

 private:
  int rank_ = 0;
  int size_ = 1;
};

}  // namespace
}  // namespace tolvanek::mpi

extern "C" __attribute__((visibility("default"))) tolvanek::mpi::Communicator* tolvanek_mpi_join(std::string* error) {
  int initialized = 0;
  MPI_Initialized(&initialized);
  if (initialized == 0) {
    int provided = 0;
    // Only the main thread calls MPI; the evaluation's threads never do.
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
      if (error != nullptr) *error = "MPI_Init_thread failed";
      return nullptr;
    }
  }
  return new tolvanek::mpi::OpenMpi();
}
