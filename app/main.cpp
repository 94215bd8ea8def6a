// The tarn executable: every role starts here.
#include "app/startup.h"

int main(int argc, char** argv) { return tarn::startup::app_main(argc, argv); }
