#pragma once
// The fixed-size crypto records are written as their raw bytes.

#include "crypto/hash.h"
#include "serialization/serialization.h"

BLOB_SERIALIZER(crypto::hash)
BLOB_SERIALIZER(crypto::hash8)
