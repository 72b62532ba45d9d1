#include "p2p/net_node.h"

ZELD_P2P_SERVER_INSTANCES()
