// cases for chat
