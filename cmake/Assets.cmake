# Embedding of the front end's build output into the executable.
set(ZANDREL_ASSET_SOURCES "")
