#include "app/velmor_search_v4_app.h"
#include "search/process/process_settings.h"

int main(int argc, char** argv) {
    velmor::applyProcessSettings();  // before the toolkit fits itself to the descriptor limit
    return velmor::VelmorSearchV4App::main(argc, argv);
}
