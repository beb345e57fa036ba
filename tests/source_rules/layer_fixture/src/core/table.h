// The rule's fixture: a subsystem of src.
