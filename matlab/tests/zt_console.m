function [status, output] = zt_console(folder, varargin)
% ZT_CONSOLE  Runs zentrik -c Config.txt -nW [ARGS] inside FOLDER after
% removing the outputs of an earlier run; returns its status and what it
% printed (both streams).
for f = {'rec.bin', 'result.txt', 'stats.csv'}
  if exist(fullfile(folder, f{1}), 'file')
    delete(fullfile(folder, f{1}));
  end
end
command = sprintf('cd "%s" && "%s" -c Config.txt -nW', folder, zt_env('ZENTRIK_BINARY'));
for i = 1:numel(varargin)
  command = [command, ' ', varargin{i}];
end
[status, output] = system([command, ' 2>&1']);
end
