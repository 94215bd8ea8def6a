#include "records/codec.h"
#include <gtest/gtest.h>
