#include "tesso/net/http_server_impl_base.h"

TESSO_HTTP_SERVER_INSTANCES()
