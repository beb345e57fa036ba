// The rule's fixture: what the editions' generated code shares.
