// The Java VM never frees what it allocated when the process exits. Rather
// than turning leak checking off for this program, drop only the leaks with a
// frame in the VM's own libraries: the bridge's allocations are made from the
// tests' C++ frames, so their leaks still fail the run. LeakSanitizer reads
// this hook at start-up; other builds never call it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjvm.so\n"
         "leak:libjava.so\n"
         "leak:libzip.so\n";
}
