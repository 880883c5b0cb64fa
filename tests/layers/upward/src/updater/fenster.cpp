// Planted: the updater pulling in GTK.
#include <gtk/gtk.h>
