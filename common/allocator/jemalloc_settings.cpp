// The settings jemalloc reads at its start (the programs are linked with it
// unless sanitised; see tolvanek_use_jemalloc in CMakeLists.txt).
//
// Huge pages for the heap: an evaluation touches tens to hundreds of
// megabytes of fresh memory (tables, objects, nearest lists) once, and on
// machines where a page fault is dear (virtual machines) faulting them in
// 4 KiB at a time cost a third of a small evaluation's time. With
// transparent huge pages in "madvise" mode (Debian's default) the kernel
// gives 2 MiB pages only to memory that asks for them; this asks.
extern "C" {
const char* malloc_conf = "thp:always,metadata_thp:always";
}
