// The program entry. Everything else lives in the libraries, so that tests link all of it.
#include "app_entry.h"

int main(int argc, char** argv)
{
    return zev::runApplication(argc, argv);
}
