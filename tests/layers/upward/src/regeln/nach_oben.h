// Planted: the rules reaching up into the shell.
#include <string>

#include "shell/app.h"
#include "url/url.h"
