"""Stand-ins for the job library the deployment provides."""
