#include "app/velmor_search_v4_app.h"

int main(int argc, char** argv) {
    return velmor::VelmorSearchV4App::main(argc, argv);
}
