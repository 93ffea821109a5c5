// The program: everything it does lives in the tool's library (app/entry.h).
#include "app/entry.h"

int main(int argc, char** argv)
{
    return run_program(argc, argv);
}
