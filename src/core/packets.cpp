// filled in by the packets work
