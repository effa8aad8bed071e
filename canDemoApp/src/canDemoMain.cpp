/* canDemoMain.cpp: the demo IOC. Runs the start-up script given as the
 * argument, then the interactive shell on standard input; at the end of
 * input or on "exit" the framework's exit hooks run (the driver's puts
 * the controllers into reset). */
#include <epicsExit.h>
#include <iocsh.h>

int main(int argc, char *argv[])
{
    if (argc >= 2)
        iocsh(argv[1]);
    iocsh(nullptr);
    epicsExit(0);
    return 0;
}
