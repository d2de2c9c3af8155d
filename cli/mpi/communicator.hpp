// What a run across many processes needs of MPI, as the MPI module
// (module/, tolvanek-mpi.so, loaded only when an MPI launcher started the
// program) gives it: so the program itself links no MPI library.
#pragma once

#include <cstdint>
#include <string>

namespace tolvanek::mpi {

class Communicator {
 public:
  virtual ~Communicator() = default;  // leaves MPI (every rank)
  virtual int Rank() const = 0;
  virtual int Size() const = 0;
  // In place, over every rank: the sums, and the least values.
  virtual void Sum(int64_t* values, int count) = 0;
  virtual void Min(int64_t* values, int count) = 0;
  // The bytes of rank `root` on every rank.
  virtual void Broadcast(std::string& bytes, int root) = 0;
  // Ends every process of the run at once.
  [[noreturn]] virtual void Abort(int status) = 0;
};

// The module's one entry: joins the run (MPI_Init) and returns the
// communicator of every process, or null with the reason in `error`.
using ModuleEntry = Communicator* (*)(std::string* error);
inline constexpr const char* kModuleEntry = "tolvanek_mpi_join";

}  // namespace tolvanek::mpi
