// A game program is its edition's generated code, the application and the kit entry.
