// Planted: the shell reaching for the rules it is handed.
#include "regeln/navigation.h"
