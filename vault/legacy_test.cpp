#include "vault/legacy.h"
#include <gtest/gtest.h>
