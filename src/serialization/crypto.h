#pragma once
// The fixed-size crypto records are written as their raw bytes. Secret keys are never serialized.

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "serialization/serialization.h"

BLOB_SERIALIZER(crypto::hash)
BLOB_SERIALIZER(crypto::hash8)
BLOB_SERIALIZER(crypto::ec_point)
BLOB_SERIALIZER(crypto::ec_scalar)
BLOB_SERIALIZER(crypto::public_key)
BLOB_SERIALIZER(crypto::key_derivation)
BLOB_SERIALIZER(crypto::key_image)
BLOB_SERIALIZER(crypto::signature)
BLOB_SERIALIZER(crypto::view_tag)
