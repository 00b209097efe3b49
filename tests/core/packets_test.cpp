// cases for packets
