#include "vault/moves.h"
#include <gtest/gtest.h>
