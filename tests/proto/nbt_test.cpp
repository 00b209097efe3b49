// cases for nbt
