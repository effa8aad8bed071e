// Compiles the framework-header probe as C++.
#include "hostProbe.c"
