// filled in by the nbt work
