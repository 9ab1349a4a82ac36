/* A stand-in for the script engine's DLL: it exports the engine functions that
 * the module imports, so that Windows can load the module, and nothing here
 * is meant to run.  Every export leads to engine_standin_called. */
#include <stdio.h>
#include <stdlib.h>

void engine_standin_called(void) {
    fputs("the engine stand-in was called: there is no engine in this build\n", stderr);
    abort();
}
