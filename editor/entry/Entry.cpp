#include "editor/entry/Entry.h"
