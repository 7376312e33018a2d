function p = zt_problem(folder)
% ZT_PROBLEM  The problem a folder's Config.txt names: D (M x N, one atom per
% column), Y (M x V), the targets T (N x V), K, and the folder.
config = zt_config(fullfile(folder, 'Config.txt'));
p.folder = folder;
p.M = str2double(config.M);
p.N = str2double(config.N);
p.V = str2double(config.NoVectors);
p.K = str2double(config.K);
% The files hold one atom (measurement, target) after another: read as
% M x N (M x V, N x V) in column-major order, each column is one.
p.D = zt_read_single(fullfile(folder, config.DictFileName), [p.M, p.N]);
p.Y = zt_read_single(fullfile(folder, config.MeasurementsFileName), [p.M, p.V]);
p.T = zt_read_single(fullfile(folder, config.TargetFileName), [p.N, p.V]);
end

function config = zt_config(path)
config = struct();
lines = strsplit(fileread(path), "\n");
for i = 1:numel(lines)
  line = strtrim(lines{i});
  if isempty(line) || line(1) == ';' || isempty(strfind(line, '='))
    continue;
  end
  at = strfind(line, '=');
  config.(strtrim(line(1:at(1) - 1))) = strtrim(line(at(1) + 1:end));
end
end
