#pragma once
// Everything a log statement needs: the go-ahead check and the record.

#include "grendax/loggers.h"
#include "grendax/types.h"
#include "grendax/writer.h"
