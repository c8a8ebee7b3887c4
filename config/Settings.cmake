# build settings
